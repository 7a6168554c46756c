#include <gtest/gtest.h>

#include "util/picture.h"

namespace outcrop {
namespace {

cv::Mat Filled(int rows, int cols, int type, int value) {
  return cv::Mat(rows, cols, type, cv::Scalar::all(value));
}

TEST(PixelPoolTest, ReusesAFreedBufferOfTheSameShapeOnly) {
  PixelPool pool;
  pool.NewPicture(4, 6);
  cv::Mat a = Filled(4, 6, CV_8UC3, 1);
  const uchar* data = a.data;
  pool.Give(std::move(a));
  cv::Mat other_type = pool.Take(4, 6, CV_8UC1);
  EXPECT_NE(other_type.data, data);
  cv::Mat same = pool.Take(4, 6, CV_8UC3);
  EXPECT_EQ(same.data, data);
  cv::Mat again = pool.Take(4, 6, CV_8UC3);  // taken once, gone from the pool
  EXPECT_NE(again.data, data);
}

// A picture's steps take full-size buffers and a smaller one for the cut-out, over and over: none
// of them pushes the others out.
TEST(PixelPoolTest, KeepsTheFullSizeAndTheCutOutBuffersOfOnePicture) {
  PixelPool pool;
  pool.NewPicture(40, 60);
  cv::Mat canvas = pool.Take(40, 60, CV_8UC3), cut = pool.Take(10, 12, CV_8UC3);
  const uchar *canvas_data = canvas.data, *cut_data = cut.data;
  pool.Give(std::move(canvas));
  pool.Give(std::move(cut));
  EXPECT_EQ(pool.Take(10, 12, CV_8UC3).data, cut_data);
  EXPECT_EQ(pool.Take(40, 60, CV_8UC3).data, canvas_data);
}

// Buffers of an earlier picture would only hold memory once the picture changes size.
TEST(PixelPoolTest, LetsGoOfBuffersOfAnotherPictureSize) {
  PixelPool pool;
  pool.NewPicture(40, 60);
  pool.Give(pool.Take(40, 60, CV_8UC3));
  pool.Give(pool.Take(40, 60, CV_8UC1));
  EXPECT_EQ(pool.Kept(), 2u);
  pool.NewPicture(40, 60);  // the same size again: nothing to let go
  EXPECT_EQ(pool.Kept(), 2u);
  pool.NewPicture(4, 6);
  EXPECT_EQ(pool.Kept(), 0u);
  pool.Give(Filled(40, 60, CV_8UC3, 1));  // a slot of the old picture, let go late
  EXPECT_EQ(pool.Kept(), 0u);
  pool.Give(Filled(4, 6, CV_8UC3, 1));
  EXPECT_EQ(pool.Kept(), 1u);
}

TEST(PixelPoolTest, KeepsNoBufferThatSomethingElseShares) {
  PixelPool pool;
  pool.NewPicture(4, 6);
  cv::Mat a = Filled(4, 6, CV_8UC3, 1);
  cv::Mat shared = a;
  pool.Give(std::move(a));
  cv::Mat taken = pool.Take(4, 6, CV_8UC3);
  EXPECT_NE(taken.data, shared.data);
}

// Whatever buffer a preview lands in, it holds its own copy: later work on the source, or on a
// drawing copy, never shows in it.
TEST(PixelPoolTest, PreviewsOwnTheirPixelsThroughReuse) {
  PixelPool pool;
  pool.NewPicture(8, 10);
  std::optional<PreviewImage> slot;
  cv::Mat source = Filled(8, 10, CV_8UC3, 50);
  StorePreview(slot, source, pool);
  source.setTo(cv::Scalar::all(200));
  EXPECT_EQ(cv::countNonZero(slot->pixels.reshape(1) != 50), 0);

  cv::Mat gray = Filled(8, 10, CV_8UC1, 7);
  StorePreview(slot, gray, pool);  // the colour buffer goes back to the pool
  ASSERT_EQ(slot->layout, PixelLayout::kGray);
  cv::Mat canvas = CanvasFrom(source, pool);  // may reuse that colour buffer
  canvas.setTo(cv::Scalar::all(0));
  EXPECT_EQ(cv::countNonZero(slot->pixels != 7), 0);
  EXPECT_EQ(cv::countNonZero(source.reshape(1) != 200), 0);

  cv::Mat region(source, cv::Rect(2, 1, 5, 4));  // not continuous, starts past column 0
  StorePreview(slot, region, pool);
  EXPECT_EQ(slot->width, 5);
  EXPECT_EQ(slot->height, 4);
  EXPECT_TRUE(slot->pixels.isContinuous());
  EXPECT_EQ(cv::countNonZero(slot->pixels.reshape(1) != 200), 0);
}

}  // namespace
}  // namespace outcrop
