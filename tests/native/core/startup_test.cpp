/*
 * Runs each start-up step against a map-backed environment rather than the process's own, so that
 * no test changes the real variables. A FakeEnv hands out EnvOps, which are get, set and unset
 * closures over its map. Each test passes these to one startup function and then compares the
 * whole map, or the returned value, with a table row. The GPU cases build a folder that looks like
 * /sys/class/drm in a temporary directory. The open-file test alone touches real process state,
 * and it restores the saved limit afterwards.
 */
#include "main/startup.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/resource.h>

#include "test_support.h"

using nb::DisplayServer;
using nb::startup::EnvOps;

namespace {

using Vars = std::map<std::string, std::string>;

// The closures capture this, so a FakeEnv must stay alive and in place while its EnvOps are in
// use; a copy made after ops() would leave the closures pointing at the original map.
struct FakeEnv {
  Vars vars;
  EnvOps ops() {
    return EnvOps{
        [this](const std::string& k) -> std::optional<std::string> {
          auto it = vars.find(k);
          // An absent key gives nullopt while a key set to "" gives an empty string;
          // EmptyValuesCountAsPresent and EmptyWaylandDisplayCounts depend on that difference.
          if (it == vars.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::string& k, const std::string& v) { vars[k] = v; },
        [this](const std::string& k) { vars.erase(k); },
    };
  }
};

// A /sys/class/drm look-alike: each entry gets device/vendor with the given text.
void add_card(const std::filesystem::path& drm, const std::string& entry, const std::string& vendor) {
  nb::test::write_file(drm / entry / "device" / "vendor", vendor);
}

struct GpuCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> cards;  // entry, vendor file text
  Vars before;
  // Because the whole map is compared, any variable that is added or removed and not listed here
  // fails the case.
  Vars expected;  // the whole environment afterwards
};

class GpuWorkarounds : public ::testing::TestWithParam<GpuCase> {};

TEST_P(GpuWorkarounds, SetsExactlyTheExpectedVariables) {
  const GpuCase& c = GetParam();
  nb::test::TempDir tmp;
  auto drm = tmp.path() / "drm";
  std::filesystem::create_directories(drm);
  for (auto& [entry, vendor] : c.cards) add_card(drm, entry, vendor);

  // The before map is copied into env first and ops taken afterwards, so the closures act on this
  // copy and every parameter row stays unchanged.
  FakeEnv env{c.before};
  EnvOps ops = env.ops();
  nb::startup::apply_gpu_workarounds(ops, drm);
  EXPECT_EQ(env.vars, c.expected);
}

// The two WebKit switches at "1" are what every case without the override switch ends with, even
// when no card is found.
const Vars kWebkitOn = {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

// base is taken by value, and each value in extra replaces the one in base; with(kWebkitOn,
// {{"__GLX_VENDOR_LIBRARY_NAME", "mesa"}}) gives three entries.
Vars with(Vars base, const Vars& extra) {
  for (auto& [k, v] : extra) base[k] = v;
  return base;
}

// Read together, the rows show that the vendor text is trimmed ("  0x8086 \n" still counts as
// Intel). The offload pair is added only when an NVIDIA card sits beside another vendor, and a
// value the user already set is kept, even an empty one. A lone vendor gets only the WebKit pair.
// A present NEMBROOK_NO_GPU_OVERRIDE, even an empty one, leaves everything as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuWorkarounds,
    ::testing::Values(
        GpuCase{"NvidiaAndIntel",
                {{"card0", "0x10de\n"}, {"card1", "  0x8086 \n"}},
                {},
                with(kWebkitOn, {{"__NV_PRIME_RENDER_OFFLOAD", "0"}, {"__GLX_VENDOR_LIBRARY_NAME", "mesa"}})},
        GpuCase{"NvidiaAndAmdKeepsUserOffload",
                {{"card0", "0x1002"}, {"card1", "0x10de"}},
                {{"__NV_PRIME_RENDER_OFFLOAD", "1"}},
                with(kWebkitOn, {{"__NV_PRIME_RENDER_OFFLOAD", "1"}, {"__GLX_VENDOR_LIBRARY_NAME", "mesa"}})},
        GpuCase{"EmptyValuesCountAsPresent",
                {{"card0", "0x10de"}, {"card1", "0x8086"}},
                {{"__NV_PRIME_RENDER_OFFLOAD", ""}, {"__GLX_VENDOR_LIBRARY_NAME", ""}},
                with(kWebkitOn, {{"__NV_PRIME_RENDER_OFFLOAD", ""}, {"__GLX_VENDOR_LIBRARY_NAME", ""}})},
        GpuCase{"OnlyNvidia", {{"card0", "0x10de"}}, {}, kWebkitOn},
        GpuCase{"OnlyAmd", {{"card0", "0x1002"}}, {}, kWebkitOn},
        // card10, connectors and render nodes are not cards; a vendor with a
        // different case is a different vendor.
        GpuCase{"IgnoredEntries",
                {{"card0", "0x8086"},
                 {"card10", "0x10de"},
                 {"card0-HDMI-A-1", "0x10de"},
                 {"renderD128", "0x10de"},
                 {"card2", "0x10DE"}},
                {},
                kWebkitOn},
        GpuCase{"UserWebkitValuesOverwritten",
                {},
                {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", ""}},
                kWebkitOn},
        GpuCase{"OverrideSwitchSkipsEverything",
                {{"card0", "0x10de"}, {"card1", "0x8086"}},
                {{"NEMBROOK_NO_GPU_OVERRIDE", ""}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
                {{"NEMBROOK_NO_GPU_OVERRIDE", ""}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no folder, no card is seen, yet the WebKit pair is still set.
TEST(GpuWorkaroundsDrm, MissingFolderStillSetsWebkitVariables) {
  FakeEnv env;
  EnvOps ops = env.ops();
  nb::startup::apply_gpu_workarounds(ops, "/nonexistent/drm");
  EXPECT_EQ(env.vars, kWebkitOn);
}

TEST(GpuWorkaroundsDrm, UnreadableVendorFileIsSkipped) {
  nb::test::TempDir tmp;
  auto drm = tmp.path() / "drm";
  add_card(drm, "card1", "0x8086");
  // Reading a directory as the vendor file fails, so card0 is dropped; card1 alone is a single
  // vendor and adds no offload variables.
  std::filesystem::create_directories(drm / "card0" / "device" / "vendor");  // a folder, not a file
  FakeEnv env;
  EnvOps ops = env.ops();
  nb::startup::apply_gpu_workarounds(ops, drm);
  EXPECT_EQ(env.vars, kWebkitOn);
}

// The six GTK, GIO, pixbuf and GSettings variables go, while GTK_THEME and PATH survive untouched.
TEST(ForeignVariables, RemovesTheSixAndNothingElse) {
  FakeEnv env{{{"GTK_PATH", "/opt/x"},
               {"GIO_MODULE_DIR", "a"},
               {"GDK_PIXBUF_MODULE_FILE", "b"},
               {"GIO_EXTRA_MODULES", "c"},
               {"GSETTINGS_SCHEMA_DIR", "d"},
               {"GSETTINGS_SCHEMA_DIR_CONDA_BACKUP", "e"},
               {"GTK_THEME", "Adwaita"},
               {"PATH", "/usr/bin"}}};
  EnvOps ops = env.ops();
  nb::startup::remove_foreign_variables(ops);
  EXPECT_EQ(env.vars, (Vars{{"GTK_THEME", "Adwaita"}, {"PATH", "/usr/bin"}}));
}

struct LibCase {
  const char* name;
  std::optional<std::string> before;
  // A nullopt before means the variable is unset at start, and a nullopt after means it must still
  // be unset.
  std::optional<std::string> after;
};

class LibraryPath : public ::testing::TestWithParam<LibCase> {};

TEST_P(LibraryPath, Rewrite) {
  const LibCase& c = GetParam();
  FakeEnv env;
  if (c.before) env.vars["LD_LIBRARY_PATH"] = *c.before;
  EnvOps ops = env.ops();
  nb::startup::fix_library_path(ops);
  auto it = env.vars.find("LD_LIBRARY_PATH");
  // This reads the variable back keeping unset apart from empty, so the NotSet row can fail if the
  // variable is created.
  std::optional<std::string> after = it == env.vars.end() ? std::nullopt : std::optional(it->second);
  EXPECT_EQ(after, c.after);
}

// A macro rather than a constant, so it joins the adjacent string literals in the table by plain
// concatenation.
#define SYS "/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu"
// Entries containing "conda" in any case are dropped, as are empty entries; the rest keep their
// order behind SYS. For example "/B/lib::/a/Lib:/x/CONDA/y:/z" gives SYS":/B/lib:/a/Lib:/z". An
// empty value or one with only colons becomes SYS alone, and a value that is not UTF-8 is left as
// it is.
INSTANTIATE_TEST_SUITE_P(
    Table, LibraryPath,
    ::testing::Values(LibCase{"CondaDropped", "/opt/Anaconda3/lib:/usr/local/lib", SYS ":/usr/local/lib"},
                      LibCase{"OnlyMiniconda", "/home/u/miniconda3/lib", SYS}, LibCase{"Empty", "", SYS},
                      LibCase{"OnlyColons", ":::", SYS}, LibCase{"NotSet", std::nullopt, std::nullopt},
                      LibCase{"KeepsOrderCaseAndSystemDirsFirst", "/B/lib::/a/Lib:/x/CONDA/y:/z",
                              SYS ":/B/lib:/a/Lib:/z"},
                      LibCase{"NothingDroppedStillPrefixed", "/usr/local/lib", SYS ":/usr/local/lib"},
                      LibCase{"InvalidUtf8Untouched", std::string("/opt/\xff/conda"), std::string("/opt/\xff/conda")}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayCase {
  const char* name;
  Vars vars;
  DisplayServer expected;
};

class Display : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(Display, Detect) {
  FakeEnv env{GetParam().vars};
  EnvOps ops = env.ops();
  EXPECT_EQ(nb::startup::detect_display_server(ops), GetParam().expected);
}

// XDG_SESSION_TYPE decides first ("Wayland" counts, and "x11" beats WAYLAND_DISPLAY). An
// unrecognised type such as tty falls through to WAYLAND_DISPLAY, which counts even when empty,
// and then to DISPLAY. Values that are not UTF-8 act as unset.
INSTANTIATE_TEST_SUITE_P(
    Table, Display,
    ::testing::Values(
        DisplayCase{"WaylandCapital", {{"XDG_SESSION_TYPE", "Wayland"}}, DisplayServer::Wayland},
        DisplayCase{
            "SessionTypeWins", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, DisplayServer::X11},
        DisplayCase{"TtyFallsToDisplay", {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, DisplayServer::X11},
        DisplayCase{"EmptyWaylandDisplayCounts", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, DisplayServer::Wayland},
        DisplayCase{"InvalidUtf8IsAbsent",
                    {{"XDG_SESSION_TYPE", "x11\xff"}, {"WAYLAND_DISPLAY", "\xfe"}, {"DISPLAY", ":0"}},
                    DisplayServer::X11},
        DisplayCase{"NoneSet", {}, DisplayServer::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosticLines, WebkitValuesAndDisplay) {
  {
    FakeEnv env{{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}};
    EnvOps ops = env.ops();
    std::ostringstream out;
    nb::startup::write_webkit_lines(ops, out);
    EXPECT_EQ(out.str(), "[Nembrook] WEBKIT_DISABLE_COMPOSITING_MODE=1\n[Nembrook] WEBKIT_DISABLE_DMABUF_RENDERER=1\n");
  }
  {
    // Override switch on, nothing set: both lines end right after "=".
    FakeEnv env{{{"NEMBROOK_NO_GPU_OVERRIDE", ""}}};
    EnvOps ops = env.ops();
    // With the switch on, no WebKit variable is set, so the lines that follow show that an absent
    // variable prints as nothing after "=".
    nb::startup::apply_gpu_workarounds(ops, "/nonexistent");
    std::ostringstream out;
    nb::startup::write_webkit_lines(ops, out);
    EXPECT_EQ(out.str(), "[Nembrook] WEBKIT_DISABLE_COMPOSITING_MODE=\n[Nembrook] WEBKIT_DISABLE_DMABUF_RENDERER=\n");
  }
  std::ostringstream out;
  nb::startup::write_display_line(DisplayServer::Unknown, out);
  nb::startup::write_display_line(DisplayServer::Wayland, out);
  EXPECT_EQ(out.str(), "[Nembrook] Detected display server: Unknown\n[Nembrook] Detected display server: Wayland\n");
}

TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // If the hard limit is at or below 1024, the soft limit cannot be put under it at 1024, and a
  // raise could not be observed.
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The returned value is the new soft limit; both later checks show that the soft limit reaches
  // the hard one and that the hard limit is left alone.
  EXPECT_EQ(nb::startup::raise_open_file_limit(), saved.rlim_max);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
