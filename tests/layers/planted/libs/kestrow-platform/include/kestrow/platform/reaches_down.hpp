// A library that uses only those below it, for the layer check's own test.
#pragma once
#include <kestrow/rules/rule.hpp>
