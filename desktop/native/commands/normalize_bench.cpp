// Throughput of the server-address check: a mix of accepted and refused
// addresses, normalised over and over. Prints figures; asserts nothing.
//
//   zq_normalize_bench [seconds]   (default 2)
#include "commands/web_app_url.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Puts very different forms side by side: spacing, upper case, ports, IP literals, dot segments,
// non-ASCII and punycode hosts, user info, no scheme, and an empty string.
constexpr std::string_view kAddresses[] = {
    "https://pos.example.com",
    "http://localhost:8080/api/v1/",
    "  http://LOCALHOST/  ",
    "https://localhost:443/x//",
    "http://127.1",
    "http://[0:0:0:0:0:0:0:1]:3000/",
    "https://xn--mgbh0fb.example/a b/../c",
    "https://bücher.example/kasse",
    "http://10.0.0.5",
    "https://user:pw@pos.example",
    "https://localhost/?",
    "localhost:8080",
    "",
};

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is read, with std::atof.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    using Clock = std::chrono::steady_clock;

    // Per kind of address, then the whole mix.
    std::printf("server-address normaliser (%zu addresses, %.1f s per figure)\n", std::size(kAddresses), seconds);
    auto measure = [&](const std::vector<std::string_view>& inputs) {
        std::size_t calls = 0;
        const auto start = Clock::now();
        const auto until = start + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            // 64 rounds per clock read keep the cost of now() small next to the calls being
            // measured.
            for (int round = 0; round < 64; ++round) {
                for (std::string_view input : inputs) {
                    const auto result = zq::commands::normalize_web_app_url(input);
                    // Keep the call from being optimised away.
                    if (result.index() > 1) std::abort();
                    ++calls;
                }
            }
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // Calls per second over the elapsed time, which may run past `seconds` by up to one batch
        // of 64 rounds.
        return calls / elapsed;
    };
    // Four single-address figures: the plain host, the punycode one with dot segments, the
    // non-ASCII host and the private IPv4 address.
    for (std::string_view address : {kAddresses[0], kAddresses[6], kAddresses[7], kAddresses[8]}) {
        const double rate = measure({address});
        std::printf("  %-40.*s %10.0f calls/s (%.2f us/call)\n", static_cast<int>(address.size()), address.data(),
                    rate, 1e6 / rate);
    }
    // The mix runs all thirteen addresses, the empty one included.
    const double rate = measure({std::begin(kAddresses), std::end(kAddresses)});
    std::printf("  %-40s %10.0f calls/s (%.2f us/call)\n", "mix of all", rate, 1e6 / rate);
    return 0;
}
