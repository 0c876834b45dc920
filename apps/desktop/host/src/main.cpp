#include <fmt/core.h>

int main() {
    fmt::print("kestrow {}\n", KESTROW_VERSION);
    return 0;
}
