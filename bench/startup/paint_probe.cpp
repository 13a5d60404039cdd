// Watches the X screen from outside while a program starts.
//
//   paint_probe [--timeout S] [--interval MS] [--min-colours N] [--log FILE]
//               [--save FILE.ppm] -- PROGRAM ARGS...
//
// Grabs the screen once (it must be empty: one colour), spawns the program in
// a process group of its own (its output to the log file) and grabs the screen every few milliseconds
// (MIT-SHM, so a grab costs a copy of the frame buffer and no socket traffic).
// It prints, in milliseconds since the spawn on the monotonic clock:
//   pid N
//   shown T      the first grab that differs from the empty screen
//   painted T    the first grab whose window area holds at least N distinct
//                colours (text and icons drawn: the page's first painted
//                content, not the blank window or the page's background)
// (--save FILE writes the painted grab as a PPM image), then waits for a line
// (or the end) on standard input, ends the program's process group and reaps
// it. "timeout" replaces a line that never came.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "paint_probe: %s\n", what);
  std::exit(2);
}

struct Grabber {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int width = 0, height = 0;

  Grabber() {
    display = XOpenDisplay(nullptr);
    if (!display) die("cannot open the display");
    if (!XShmQueryExtension(display)) die("the X server has no MIT-SHM");
    const int s = DefaultScreen(display);
    width = DisplayWidth(display, s);
    height = DisplayHeight(display, s);
    image = XShmCreateImage(display, DefaultVisual(display, s), DefaultDepth(display, s), ZPixmap, nullptr, &shm,
                            width, height);
    if (!image) die("XShmCreateImage failed");
    shm.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
    if (shm.shmid < 0) die("shmget failed");
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    if (!XShmAttach(display, &shm)) die("XShmAttach failed");
    shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  }

  // The grab as a binary PPM (for looking at what was taken as painted).
  void save(const char* path) const {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long p = pixel(x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    std::fclose(f);
  }

  void grab() {
    if (!XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes)) die("XShmGetImage failed");
  }

  unsigned long pixel(int x, int y) const { return XGetPixel(image, x, y) & 0xffffff; }

  // Distinct colours, counted on every second pixel of every second row, up
  // to `cap`; and whether any pixel differs from `background`.
  std::size_t colours(std::size_t cap, unsigned long background, bool& differs) const {
    std::unordered_set<unsigned long> seen;
    differs = false;
    const auto* base = reinterpret_cast<const unsigned char*>(image->data);
    const bool fast = image->bits_per_pixel == 32;
    for (int y = 0; y < height; y += 2) {
      const auto* row = base + static_cast<std::size_t>(y) * image->bytes_per_line;
      for (int x = 0; x < width; x += 2) {
        unsigned long p;
        if (fast) {
          std::uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          p = v & 0xffffff;
        } else {
          p = pixel(x, y);
        }
        if (p != background) differs = true;
        if (seen.size() < cap) seen.insert(p);
        else if (differs) return seen.size();
      }
    }
    return seen.size();
  }
};

}  // namespace

int main(int argc, char** argv) {
  double timeout_s = 60, interval_ms = 4;
  std::size_t min_colours = 12;
  const char* save_to = nullptr;
  const char* log_to = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) die("option without value");
    if (a == "--timeout") timeout_s = std::atof(argv[++i]);
    else if (a == "--interval") interval_ms = std::atof(argv[++i]);
    else if (a == "--min-colours") min_colours = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--save") save_to = argv[++i];
    else if (a == "--log") log_to = argv[++i];
    else die("unknown option");
  }
  if (i >= argc) die("no program given");

  Grabber screen;
  screen.grab();
  const unsigned long background = screen.pixel(0, 0);
  bool differs = false;
  if (screen.colours(2, background, differs) != 1) die("the screen is not empty before the start");

  // The program's output goes to the log, so that ours stays readable.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log_to, O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const double spawned = now_ms();
  if (posix_spawnp(&pid, argv[i], &files, &attr, argv + i, environ) != 0) die("cannot start the program");
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  std::printf("pid %d\n", pid);
  std::fflush(stdout);

  bool shown = false, painted = false;
  const double deadline = spawned + timeout_s * 1000;
  while (!painted) {
    const double t = now_ms();
    if (t > deadline) break;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::printf("exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      return 1;
    }
    screen.grab();
    const std::size_t n = screen.colours(min_colours, background, differs);
    if (differs && !shown) {
      shown = true;
      std::printf("shown %.1f\n", t - spawned);
    }
    if (n >= min_colours) {
      painted = true;
      std::printf("painted %.1f\n", t - spawned);
      std::fflush(stdout);
      if (save_to) screen.save(save_to);
    }
    std::fflush(stdout);
    const double next = t + interval_ms - now_ms();
    if (next > 0) usleep(static_cast<useconds_t>(next * 1000));
  }
  if (!painted) std::printf("timeout\n");
  std::fflush(stdout);

  // Stay until told to end, so that the caller can look at the running program.
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) {
  }
  // The group's id stays the program's only while the program is not
  // reaped: it is waited for without reaping, its group killed, and only
  // then reaped.
  kill(-pid, SIGTERM);
  for (int waited = 0; waited < 100; ++waited) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    usleep(50 * 1000);
    if (waited == 60) kill(-pid, SIGKILL);
  }
  kill(-pid, SIGKILL);  // helpers left in the group
  kill(pid, SIGKILL);   // our child still, whatever its group
  waitpid(pid, nullptr, 0);
  XShmDetach(screen.display, &screen.shm);
  screen.image->data = nullptr;  // the segment, not the heap
  XDestroyImage(screen.image);
  shmdt(screen.shm.shmaddr);
  XCloseDisplay(screen.display);
  return painted ? 0 : 1;
}
