// Precompiled once per build for every GoogleTest program: the framework's
// headers and the standard ones the cases and their support pull in are
// most of each case file's parse time. Standard and framework headers only,
// so a case still has to include the project headers it uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>
