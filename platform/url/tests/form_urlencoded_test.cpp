#include "mirl/url/url.hpp"
#include <gtest/gtest.h>
