#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::storage::testing {

using kestrow::test_support::TempDir;

}  // namespace kestrow::storage::testing
