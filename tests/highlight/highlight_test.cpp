#include <gtest/gtest.h>

#include "highlight.h"
