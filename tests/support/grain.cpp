/*
 * Adds seeded normal noise in signed 16-bit, so negative grain survives until the saturating
 * return to 8 bits.
 */
#include "support/grain.h"

namespace outcrop::testing {

void AddGrain(cv::Mat& colour, double sigma, uint64_t seed) {
  cv::Mat grain(colour.size(), CV_16SC3), out;
  cv::theRNG().state = seed;
  cv::randn(grain, 0, sigma);
  colour.convertTo(out, CV_16SC3);
  out += grain;
  out.convertTo(colour, CV_8UC3);
}

}  // namespace outcrop::testing
