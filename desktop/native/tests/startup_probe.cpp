// The workstation's start-up with a setup hook that fails, as when the main
// window cannot be created. End-to-end tests check its exit status and report.
#include "lib/startup.hpp"

int main(int argc, char** argv) {
    return zq::lib::process_entry(argc, argv, [](zq::shell::App&) -> std::optional<std::string> {
        return "the web view could not be created";
    });
}
