// What only the third lesson's car, shared, with wheels that know it through
// a weak_ptr, does or shows.
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "car.hpp"
#include "checking_allocator.hpp"
#include "cout_capture.hpp"
#include "repeated.hpp"

namespace {

// The second step of making a car, as main.cpp takes it once the car has its
// owner.
std::shared_ptr<Car> made_car(int count) {
  std::shared_ptr<Car> car = std::make_shared<Car>(count);
  for (const std::shared_ptr<Wheel>& wheel : car->wheels) {
    wheel->car = car;
  }
  return car;
}

// The car that a wheel finds when it asks, or an empty pointer; asked through
// a weak_ptr made for the purpose, so that a back reference made a shared_ptr
// by mistake still compiles here, and the tests show what it changes.
std::shared_ptr<Car> car_of(const Wheel& wheel) { return std::weak_ptr<Car>(wheel.car).lock(); }

TEST(SharedCarTest, LetsEveryWheelAskForItsCar) {
  CoutCapture capture;
  const std::shared_ptr<Car> car = made_car(6);

  for (std::size_t i = 0; i < car->wheels.size(); ++i) {
    EXPECT_EQ(car, car_of(*car->wheels[i])) << "wheel " << i;
  }
  // The wheels' weak_ptrs are no owners.
  EXPECT_EQ(1, car.use_count());
}

TEST(SharedCarTest, LeavesTheBackReferencesEmptyUntilTheCarHasAnOwner) {
  CoutCapture capture;
  const Car car(2);

  EXPECT_EQ(nullptr, car_of(*car.wheels[0]));
  EXPECT_EQ(nullptr, car_of(*car.wheels[1]));
}

TEST(SharedCarTest, MakesOneBlockForTheCarAndItsCounts) {
  CoutCapture capture;
  const long before = checking_allocator::allocations();

  const std::shared_ptr<Car> car = std::make_shared<Car>(0);
  const long made = checking_allocator::allocations() - before;
  EXPECT_EQ(1, made);
}

// A wheel kept by another owner outlives its car, and its weak_ptr then
// finds no car; but the car's block, which holds the counts that weak_ptr
// reads, goes back only with the last weak_ptr.
TEST(SharedCarTest, KeepsTheCarsBlockButNotTheCarWhileAWheelKnowsIt) {
  CoutCapture capture;
  const long live_before = checking_allocator::live_allocations();
  std::shared_ptr<Car> car = made_car(2);
  std::shared_ptr<Wheel> kept = car->wheels[0];

  car.reset();
  const long live_with_the_wheel = checking_allocator::live_allocations() - live_before;
  EXPECT_EQ(nullptr, car_of(*kept));
  EXPECT_EQ("car constructor is here!\n" + repeated("   wheel constructor called", 2) +
                "~car destructor is here!\n" + repeated("   ~Wheel destructor called", 1),
            capture.text());

  kept.reset();
  const long live_after = checking_allocator::live_allocations() - live_before;
  // The kept wheel's block and the car's.
  EXPECT_EQ(2, live_with_the_wheel);
  EXPECT_EQ(0, live_after);
}

// A copy of the car holds the same wheels, not new ones, and its wheels know
// only the first car; the wheels go with the last car that holds them.
TEST(SharedCarTest, SharesItsWheelsWithACopy) {
  CoutCapture capture;
  const std::shared_ptr<Car> car = made_car(2);
  const long before = checking_allocator::allocations();
  auto copy = std::make_unique<Car>(*car);
  const long made = checking_allocator::allocations() - before;

  EXPECT_EQ(car->wheels, copy->wheels);
  EXPECT_EQ(car, car_of(*copy->wheels[0]));
  EXPECT_EQ(2, car->wheels[0].use_count());
  copy.reset();
  EXPECT_EQ("car constructor is here!\n" + repeated("   wheel constructor called", 2) +
                "~car destructor is here!\n",
            capture.text());
  // The copy's car and its vector's storage.
  EXPECT_EQ(2, made);
}

}  // namespace
