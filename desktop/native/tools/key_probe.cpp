// Benchmark helper: presses keys through XTEST into the focused window, the
// way a keyboard-wedge scanner types, and reports how long after the last key
// a screen region shows something new.
//
//   key_probe X Y W H DELAY_MS TIMEOUT_MS KEYSYM...
//
// The keys (X keysym names: "2", "9", "Return") are pressed DELAY_MS apart.
// The region (root-window coordinates) is read just before the last key goes
// down; from that key's press on it is read again and again (MIT-SHM when the
// server has it), every millisecond, until it differs. Prints "pixels <ms>" (milliseconds from the
// last key's press to the first changed read) or "timeout".

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class ScreenArea {
public:
    ScreenArea(Display* display, int x, int y, int w, int h) : display_(display), x_(x), y_(y), w_(w), h_(h) {
        const int screen = DefaultScreen(display);
        if (XShmQueryExtension(display)) {
            image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                     nullptr, &shm_, w, h);
            if (image_) {
                shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
                shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                shm_.readOnly = False;
                shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
                if (shm_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display, &shm_)) {
                    image_->data = nullptr;
                    XDestroyImage(image_);
                    image_ = nullptr;
                } else {
                    XSync(display, False);
                }
            }
        }
    }
    ~ScreenArea() {
        if (image_) {
            XShmDetach(display_, &shm_);
            shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
        }
    }

    // The region's current pixels.
    bool read(std::vector<char>& out) {
        if (image_) {
            if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, x_, y_, AllPlanes)) return false;
            out.assign(image_->data, image_->data + static_cast<size_t>(image_->bytes_per_line) * h_);
            return true;
        }
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x_, y_, w_, h_, AllPlanes, ZPixmap);
        if (!image) return false;
        out.assign(image->data, image->data + static_cast<size_t>(image->bytes_per_line) * h_);
        XDestroyImage(image);
        return true;
    }

private:
    Display* display_;
    int x_, y_, w_, h_;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
};

void press(Display* display, KeyCode code) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: key_probe X Y W H DELAY_MS TIMEOUT_MS KEYSYM...\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const int delay_ms = std::atoi(argv[5]);
    const long timeout_ms = std::atol(argv[6]);
    if (w <= 0 || h <= 0) {
        std::fprintf(stderr, "key_probe: empty region\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "key_probe: cannot open the display\n");
        return 2;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "key_probe: the X server has no XTEST\n");
        return 2;
    }
    std::vector<KeyCode> codes;
    for (int i = 7; i < argc; ++i) {
        const KeySym sym = XStringToKeysym(argv[i]);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (code == 0) {
            std::fprintf(stderr, "key_probe: no key for %s\n", argv[i]);
            return 2;
        }
        codes.push_back(code);
    }

    ScreenArea region(display, x, y, w, h);
    std::vector<char> before, now;
    for (size_t i = 0; i + 1 < codes.size(); ++i) {
        press(display, codes[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    if (!region.read(before)) {
        std::fprintf(stderr, "key_probe: cannot read the region\n");
        return 2;
    }
    const auto start = Clock::now();
    press(display, codes.back());
    while (true) {
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (region.read(now) && now != before) {
            std::printf("pixels %.2f\n", elapsed);
            return 0;
        }
        if (elapsed > timeout_ms) {
            std::printf("timeout\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
