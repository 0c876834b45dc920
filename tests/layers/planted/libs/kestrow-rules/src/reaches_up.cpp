// A library that reaches above itself, for the layer check's own test.
#include "kestrow/platform/app_config.hpp"
#include "kestrow/rules/rule.hpp"
#include "kestrow/test_support/temp_dir.hpp"
