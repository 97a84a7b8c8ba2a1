#include "mirl/url/url.hpp"
#include <gtest/gtest.h>
TEST(Url, Placeholder) { EXPECT_TRUE(mirl::url::parse("https://a/")); }
