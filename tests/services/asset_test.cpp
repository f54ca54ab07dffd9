// The asset scheme: the addresses it serves and what it serves them as.
#include "shell/services/services.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ServiceRules, AssetAddresses) {
  using shell::services::asset_path;
  EXPECT_EQ(asset_path("asset://localhost/%2Ftmp%2Fa%20b%E5%9B%BE.png?t=123"),
            "/tmp/a b\xE5\x9B\xBE.png");
  EXPECT_EQ(asset_path("asset://localhost//plain/path.wav#x"), "/plain/path.wav");
  EXPECT_EQ(asset_path("asset://otherhost/%2Fx"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/%2"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/%zz"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/a%00b"), std::nullopt);
  EXPECT_EQ(asset_path("asset://localhost/"), std::nullopt);
  EXPECT_EQ(shell::services::content_type_for("/x/Clip.MP4"), "video/mp4");
  EXPECT_EQ(shell::services::content_type_for("/x/page.html"), "application/octet-stream");
}

} // namespace
