// A second file of the drawn program, which makes and releases no block.
#ifndef CAR_AND_WHEELS_TESTS_DRAWN_RUN_ELSEWHERE_HPP
#define CAR_AND_WHEELS_TESTS_DRAWN_RUN_ELSEWHERE_HPP

int wheels_of(const int* cars);

#endif
