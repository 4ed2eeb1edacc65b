// Runs of the real program: first-time set-up on the console, the window,
// ESC, start-up failures and exit statuses.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string program_path() { return std::string(TARVIK_BINARY_DIR) + "/tarvik"; }

std::string make_scratch_dir()
{
  char templ[] = "/tmp/tarvik_e2e_XXXXXX";
  char* d = mkdtemp(templ);
  return d ? std::string(d) : std::string();
}

std::string read_file(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int run_shell(const std::string& cmd, std::string* out = nullptr)
{
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) text += buf;
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct run_result {
  int status = -1;  // exit status, or -1 when killed or timed out
  std::string out, err;
};

// A running program with its standard input fed from a string (or
// closed), standard output and error captured to files.
struct program_run {
  pid_t pid = -1;
  std::string dir;
  std::string out_path, err_path;
};

program_run start_program(const std::string& dir, const char* stdin_text,
                          const std::vector<std::string>& env_extra)
{
  program_run r;
  r.dir = dir;
  r.out_path = dir + "/.stdout";
  r.err_path = dir + "/.stderr";
  std::string in_path = dir + "/.stdin";
  if (stdin_text) {
    std::ofstream(in_path) << stdin_text;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (stdin_text) {
      int fd = open(in_path.c_str(), O_RDONLY);
      dup2(fd, 0);
      close(fd);
    } else {
      close(0);
    }
    int fo = open(r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    close(fo);
    close(fe);
    setenv("HOME", dir.c_str(), 1);
    for (const std::string& e : env_extra) putenv(strdup(e.c_str()));
    execl(program_path().c_str(), "tarvik", (char*)nullptr);
    _exit(121);
  }
  r.pid = pid;
  return r;
}

run_result wait_program(program_run& r, int timeout_s)
{
  run_result res;
  int st = 0;
  for (int i = 0; i < timeout_s * 20; i++) {
    pid_t w = waitpid(r.pid, &st, WNOHANG);
    if (w == r.pid) {
      res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      r.pid = -1;
      break;
    }
    usleep(50000);
  }
  if (r.pid > 0) {
    kill(r.pid, SIGKILL);
    waitpid(r.pid, &st, 0);
    r.pid = -1;
  }
  res.out = read_file(r.out_path);
  res.err = read_file(r.err_path);
  return res;
}

// The X window id of the program's window, or "" when it didn't appear.
std::string wait_for_window(const program_run& r, const std::string& display, int timeout_s)
{
  for (int i = 0; i < timeout_s * 10; i++) {
    std::string id;
    if (run_shell("DISPLAY=" + display + " xdotool search --name '^Tarvik-03.11$' 2>/dev/null | head -n 1", &id) == 0 &&
        !id.empty()) {
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
      return id;
    }
    int st;
    if (waitpid(r.pid, &st, WNOHANG) != 0) return "";
    usleep(100000);
  }
  return "";
}

void send_key(const std::string& display, const std::string& window, const char* key)
{
  std::string x = "DISPLAY=" + display + " xdotool ";
  run_shell(x + "windowfocus --sync " + window + " 2>/dev/null; " + x + "key " + key + " 2>/dev/null");
}

// Answers for the normal-mode console set-up: font scale 1, normal
// priority, no parallel port, no blocked processor (asked only on
// machines with more than one), 50 % of the screen each way.
const char* normal_setup_answers = "S\n1\n0\n0\n0\n50\n50\n";

class ProgramRun : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override
  {
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { run_shell("rm -rf '" + dir + "'"); }
};

// Each window test gets an X server of its own: tests run in parallel and
// xdotool finds windows by title.
struct own_display {
  pid_t pid = -1;
  std::string name;  // ":N"
  bool start()
  {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (fds[1] != 3) {
        dup2(fds[1], 3);
        close(fds[1]);
      }
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = 0, got;
    while (n < (ssize_t)sizeof buf - 1 && (got = read(fds[0], buf + n, 1)) == 1 && buf[n] != '\n')
      n++;
    close(fds[0]);
    if (n <= 0) return false;
    buf[n] = 0;
    name = std::string(":") + buf;
    return true;
  }
  ~own_display()
  {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(ProgramRun, StandardInputClosedEndsTheConsoleSetUpWithAMessage)
{
  program_run r = start_program(dir, nullptr, {"SDL_VIDEODRIVER=offscreen"});
  run_result res = wait_program(r, 20);
  EXPECT_EQ(res.status, 0);
  EXPECT_NE(res.out.find("GLOBAL PARAMETERS SETUP"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("No more input"), std::string::npos) << res.out;
  struct stat sb;
  EXPECT_NE(stat((dir + "/par_userint").c_str(), &sb), 0) << "nothing is written";
}

TEST_F(ProgramRun, EndOfInputMidwayWritesNothing)
{
  program_run r = start_program(dir, "S\n1\n", {"SDL_VIDEODRIVER=offscreen"});
  run_result res = wait_program(r, 20);
  EXPECT_EQ(res.status, 0);
  struct stat sb;
  EXPECT_NE(stat((dir + "/par_userint").c_str(), &sb), 0);
}

TEST_F(ProgramRun, PortLibraryWithoutOut32EndsWithItsErrorNumber)
{
  std::string lib = std::string(TARVIK_BINARY_DIR) + "/sim/inpout_no_out32";
  program_run r = start_program(dir, normal_setup_answers,
                                {"SDL_VIDEODRIVER=offscreen", "LD_LIBRARY_PATH=" + lib});
  run_result res = wait_program(r, 30);
  EXPECT_EQ(res.status, 255) << res.err;
  EXPECT_NE(res.err.find("INTERNAL ERROR 1197"), std::string::npos) << res.err;
}

TEST_F(ProgramRun, FirstStartAsksThenOpensTheWindowAndEscEndsIt)
{
  own_display x;
  ASSERT_TRUE(x.start()) << "Xvfb could not start";
  program_run r = start_program(dir, normal_setup_answers, {"DISPLAY=" + x.name, "SDL_VIDEODRIVER=x11"});
  std::string window = wait_for_window(r, x.name, 30);
  ASSERT_FALSE(window.empty()) << read_file(r.err_path);
  std::string name;
  run_shell("DISPLAY=" + x.name + " xdotool getwindowname " + window, &name);
  EXPECT_EQ(name, "Tarvik-03.11\n");
  sleep(1);
  send_key(x.name, window, "Escape");
  run_result res = wait_program(r, 30);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("GLOBAL PARAMETERS SETUP"), std::string::npos);
  EXPECT_NE(res.out.find("Tarvik will now open another window."), std::string::npos);
}

TEST_F(ProgramRun, NoDisplayIsAStartUpFailure)
{
  program_run r = start_program(dir, normal_setup_answers,
                                {"SDL_VIDEODRIVER=x11", "DISPLAY=:12345"});
  run_result res = wait_program(r, 30);
  EXPECT_EQ(res.status, 1) << res.err;
  EXPECT_NE(res.out.find("failed"), std::string::npos) << res.out;
}

}  // namespace
