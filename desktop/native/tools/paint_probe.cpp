// Benchmark helper: starts a program and reports how long it takes until a
// given screen pixel shows a given colour (the page's own background painted).
//
//   paint_probe X Y RRGGBB TIMEOUT_MS -- program args...
//
// Prints "pid <n>" once the program is started and "painted <ms>" (or
// "timeout") when done. The program is left running for the caller to measure
// and stop.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 7 || std::string(argv[5]) != "--") {
        std::fprintf(stderr, "usage: paint_probe X Y RRGGBB TIMEOUT_MS -- program args...\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const unsigned long want = std::strtoul(argv[3], nullptr, 16);
    const long timeout_ms = std::atol(argv[4]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "paint_probe: cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    std::printf("pid %d\n", pid);
    std::fflush(stdout);

    while (true) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > timeout_ms) {
            std::printf("timeout\n");
            return 1;
        }
        if (XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap)) {
            const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
            XDestroyImage(image);
            if (pixel == want) {
                std::printf("painted %.1f\n", elapsed);
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
