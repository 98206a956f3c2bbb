#include "lib/startup.hpp"

int main(int argc, char** argv) { return zq::lib::process_entry(argc, argv); }
