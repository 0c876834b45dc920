// Writes the interface's typed command bindings: bindings_gen <output.ts>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "kestrow/commands/command_registry.hpp"
#include "kestrow/commands/record_schema.hpp"
#include "kestrow/commands/typescript_bindings.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kestrow-bindings-gen <output.ts>\n";
        return 2;
    }
    const std::filesystem::path target = argv[1];
    std::error_code error;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), error);
    }
    const auto& records = kestrow::commands::command_record_schema();
    for (const auto& conflict : records.conflicts()) {
        std::cerr << "record descriptions conflict: " << conflict << "\n";
    }
    if (!records.conflicts().empty()) {
        return 1;
    }
    const auto text =
        kestrow::commands::render_typescript_bindings(kestrow::commands::command_registry(), records);
    const auto temporary = std::filesystem::path(target).concat(".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "cannot write " << temporary << "\n";
            return 1;
        }
    }
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::cerr << "cannot write " << target << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}
