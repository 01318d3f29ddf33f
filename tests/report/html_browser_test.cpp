// tests/report/html_browser_test.cpp - the report page in a real browser (headless Chromium): a
// screenshot of the expected size in which the failed section is painted, the summary figures and
// the failed sections' marks in the DOM the browser built, and no request made by the page.
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/html.h"
#include "report/html_text.h" // hex: the page's disc offsets
#include "tests/report/html_fixtures.h"
#include "tests/report/timing_fixture.h" // stamps from a drive model with a slow zone
#include "tests/support/subprocess.h"

namespace {

constexpr int kWidth = 1280, kHeight = 1300; // the browser window, so the screenshot's size
constexpr double kBrowserSeconds = 90;       // one browser run; a hang fails the test

// The browser: $VARN_CHROMIUM, else chromium on PATH (scripts/setup.sh installs Debian's).
std::string chromium() {
  if (const char* set = std::getenv("VARN_CHROMIUM"); set && *set) return set;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string page(const report::Results& r) {
  std::ostringstream out;
  report::writeHtml(r, out);
  return out.str();
}

class HtmlInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = chromium();
    ASSERT_FALSE(browser_.empty()) << "no chromium on PATH (scripts/setup.sh installs it) and VARN_CHROMIUM unset";
    std::string pattern = ::testing::TempDir() + "html_browser_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // One browser run on a file of the temporary folder, with a profile of its own and the browser's
  // own background traffic switched off as far as it goes.
  test_support::Result browse(const std::string& file, std::vector<std::string> what) {
    std::vector<std::string> argv = {browser_,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--hide-scrollbars",
                                     "--force-device-scale-factor=1",
                                     "--user-data-dir=" + path("profile" + std::to_string(runs_++)),
                                     "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight)};
    // Chromium refuses to start as root with its sandbox; users who are not root keep it.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back("file://" + path(file));
    test_support::Result r = test_support::run(argv, test_support::timeLimit(kBrowserSeconds));
    EXPECT_FALSE(r.timedOut) << test_support::shellLine(argv);
    return r;
  }

  std::string dumpDom(const std::string& file, const std::string& netLog) {
    test_support::Result r = browse(file, {"--log-net-log=" + path(netLog), "--dump-dom"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string browser_, dir_;
  int runs_ = 0;
};

// A decoded screenshot: 8-bit RGB(A), not interlaced, as the browser writes them.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb; // 3 bytes a pixel
  std::string error;
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

Image decodePng(const std::string& png) {
  Image image;
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
    image.error = "not a PNG";
    return image;
  }
  image.width = be32(png, 16);
  image.height = be32(png, 20);
  const int depth = static_cast<std::uint8_t>(png[24]), colour = static_cast<std::uint8_t>(png[25]);
  const int interlace = static_cast<std::uint8_t>(png[28]);
  if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
    image.error = "unexpected PNG format";
    return image;
  }
  const std::size_t channels = colour == 6 ? 4 : 3;
  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    if (at + 12 + length > png.size()) break;
    if (png.compare(at + 4, 4, "IDAT") == 0) idat.append(png, at + 8, length);
    at += 12 + length;
  }
  const std::size_t stride = image.width * channels;
  std::vector<std::uint8_t> raw((stride + 1) * image.height);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawSize != raw.size()) {
    image.error = "bad image data";
    return image;
  }
  std::vector<std::uint8_t> previous(stride, 0), row(stride);
  image.rgb.reserve(std::size_t{image.width} * image.height * 3);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= channels ? row[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      row[x] = static_cast<std::uint8_t>(in[x] + predicted);
    }
    for (std::uint32_t x = 0; x < image.width; ++x) {
      image.rgb.insert(image.rgb.end(), &row[x * channels], &row[x * channels] + 3);
    }
    previous = row;
  }
  return image;
}

// Pixels of about this colour (each channel within 6).
std::size_t pixelsOf(const Image& image, int r, int g, int b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    count += std::abs(image.rgb[i] - r) <= 6 && std::abs(image.rgb[i + 1] - g) <= 6 && std::abs(image.rgb[i + 2] - b) <= 6;
  }
  return count;
}

// URLs the page itself asked for, from the browser's network log: requests with the page as their
// initiator, as opposed to the browser's own background requests ("not an origin").
std::vector<std::string> pageRequests(const std::string& netLog, std::string& error) {
  std::vector<std::string> urls;
  const nlohmann::json log = nlohmann::json::parse(netLog, nullptr, false);
  if (log.is_discarded() || !log.contains("constants") || !log.contains("events")) {
    error = "unreadable network log";
    return urls;
  }
  const auto& types = log["constants"]["logEventTypes"];
  if (!types.contains("URL_REQUEST_START_JOB")) {
    error = "network log without request events";
    return urls;
  }
  const int start = types["URL_REQUEST_START_JOB"].get<int>();
  for (const auto& event : log["events"]) {
    if (event.value("type", -1) != start || !event.contains("params")) continue;
    const auto& params = event["params"];
    const std::string initiator = params.value("initiator", "");
    const std::string isolation = params.value("network_isolation_key", "");
    if ((!initiator.empty() && initiator != "not an origin") || isolation.find("file://") != std::string::npos) {
      urls.push_back(params.value("url", ""));
    }
  }
  return urls;
}

// The text of the element with this id, as the DOM holds it.
std::string byId(const std::string& dom, const std::string& id) {
  const std::size_t at = dom.find("id=\"" + id + "\"");
  const std::size_t open = at == std::string::npos ? at : dom.find('>', at);
  if (open == std::string::npos) return "(no element #" + id + ")";
  return dom.substr(open + 1, dom.find('<', open) - open - 1);
}

// Whether the DOM holds this text; a failure names the text, not the whole DOM.
::testing::AssertionResult holds(const std::string& dom, const std::string& what) {
  if (dom.find(what) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the DOM (" << dom.size() << " bytes) lacks: " << what;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(HtmlInBrowser, ScreenshotShowsTheFailedSectionInRed) {
  // The same results with and without the failed section's mark: the difference in red pixels is
  // the mark itself (ring, strip bar, label), the rest of the page being the same.
  report::Results failed = html_test::failedRun();
  report::Results unmarked = failed;
  unmarked.sections[3].failed = false;
  writeFile(path("failed.html"), page(failed));
  writeFile(path("unmarked.html"), page(unmarked));
  std::vector<Image> shots;
  for (const char* name : {"failed", "unmarked"}) {
    const test_support::Result r = browse(std::string(name) + ".html", {"--screenshot=" + path(std::string(name) + ".png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = readFile(path(std::string(name) + ".png"));
    ASSERT_GT(png.size(), 20000u) << name << ": a blank page";
    shots.push_back(decodePng(png));
    ASSERT_EQ(shots.back().error, "") << name;
    EXPECT_EQ(shots.back().width, static_cast<std::uint32_t>(kWidth)) << name;
    EXPECT_EQ(shots.back().height, static_cast<std::uint32_t>(kHeight)) << name;
  }
  // Keep the picture where a person can look at it after the run.
  std::error_code ignored;
  std::filesystem::copy_file(path("failed.png"), HTML_SHOTS_DIR "/html_browser_failed.png",
                             std::filesystem::copy_options::overwrite_existing, ignored);
  const std::size_t redFailed = pixelsOf(shots[0], 0xd6, 0x27, 0x28), redUnmarked = pixelsOf(shots[1], 0xd6, 0x27, 0x28);
  EXPECT_GT(redFailed, redUnmarked + 3000) << redFailed << " red pixels against " << redUnmarked;
  // The read-error section of iteration 1 is orange in both.
  EXPECT_GT(pixelsOf(shots[1], 0xf2, 0x8e, 0x2b), 1000u);
}

TEST_F(HtmlInBrowser, DomHoldsTheFiguresAndOneMarkPerFailedSectionAndThePageAsksForNothing) {
  writeFile(path("failed.html"), page(html_test::failedRun()));
  const std::string dom = dumpDom("failed.html", "failed.netlog");
  EXPECT_EQ(byId(dom, "verdict"), "FAILED");
  EXPECT_EQ(byId(dom, "iterations-checked"), "4");
  EXPECT_EQ(byId(dom, "iterations-matched"), "3");
  EXPECT_EQ(byId(dom, "failed-iteration"), "3");
  EXPECT_EQ(byId(dom, "failed-range"), "0x3CD9C24\u20130x3D544C3 (501920 bytes)");
  EXPECT_EQ(byId(dom, "read-error-lines"), "1");
  EXPECT_EQ(byId(dom, "foreign-lines"), "2");
  EXPECT_EQ(count(dom, "class=\"failed-section\""), 1u);
  EXPECT_TRUE(holds(dom, "id=\"failed-section-3\" data-iteration=\"3\" data-disc-begin=\"0x3CD9C24\""));
  EXPECT_EQ(count(dom, "<tr class=\"problem "), 2u);
  // The foreign line's markup stayed text: no element of it reached the DOM, no script ran.
  for (const char* element : {"<img", "<script", "<link", "<iframe"}) EXPECT_FALSE(holds(dom, element)) << element;
  EXPECT_TRUE(holds(dom, "&lt;img src=\"http://127.0.0.1:9/x.png\"&gt;"));
  EXPECT_TRUE(holds(dom, "<title>FAILED \u2013 read-stress log runs/b.log</title>"));
  std::string error;
  EXPECT_THAT(pageRequests(readFile(path("failed.netlog")), error), ::testing::IsEmpty());
  EXPECT_EQ(error, "");
}

// A stamped run with a slow zone: the read-speed plot marks the zone (in the DOM with its range,
// on the screen in its colour), the same run without the zone shows neither.
TEST_F(HtmlInBrowser, SpeedPlotShowsTheSlowZone) {
  timing_test::DriveModel slowDrive;
  slowDrive.zones = {{timing_test::at(0.3), timing_test::at(0.3) + 4 * timing_test::kMiB, 5.0}};
  report::Results slow = html_test::failedRun(), clean = html_test::failedRun();
  slow.timing = timing_test::analyse(timing_test::stampedRun(slowDrive, 2000, 3));
  clean.timing = timing_test::analyse(timing_test::stampedRun(timing_test::DriveModel{}, 2000, 3));
  ASSERT_EQ(slow.timing.slowZones.size(), 1u);
  ASSERT_EQ(clean.timing.slowZones.size(), 0u);
  writeFile(path("slow.html"), page(slow));
  writeFile(path("clean.html"), page(clean));

  const std::string dom = dumpDom("slow.html", "slow.netlog");
  const report::SlowZone& z = slow.timing.slowZones[0];
  EXPECT_TRUE(holds(dom, "id=\"slow-zone-0\" class=\"slow-zone\" data-begin=\"" + report::html::hex(z.begin) + "\" data-end=\"" +
                             report::html::hex(z.end - 1) + "\""))
      << dom.substr(dom.find("speed-plot"), 400);
  EXPECT_EQ(byId(dom, "slow-zone-count"), "1");
  EXPECT_EQ(count(dom, "class=\"speed-ring\""), slow.timing.parts);
  EXPECT_TRUE(holds(dom, "id=\"timeline-failure\" class=\"failure-mark\" data-iteration=\"3\""));
  EXPECT_FALSE(holds(dumpDom("clean.html", "clean.netlog"), "class=\"slow-zone\""));
  std::string error;
  EXPECT_THAT(pageRequests(readFile(path("slow.netlog")), error), ::testing::IsEmpty());

  // The plot lies below the disc picture: a tall window shows the whole page.
  std::vector<Image> shots;
  for (const char* name : {"slow", "clean"}) {
    const test_support::Result r =
        browse(std::string(name) + ".html", {"--window-size=1280,3200", "--screenshot=" + path(std::string(name) + ".png")});
    ASSERT_EQ(r.status, 0) << r.err;
    shots.push_back(decodePng(readFile(path(std::string(name) + ".png"))));
    ASSERT_EQ(shots.back().error, "") << name;
  }
  std::error_code ignored;
  std::filesystem::copy_file(path("slow.png"), HTML_SHOTS_DIR "/html_browser_slow_zone.png",
                             std::filesystem::copy_options::overwrite_existing, ignored);
  // The zone's band (#c2255c) over the plot's height; the disc's slow rings are dark red (#800026).
  const std::size_t zoneSlow = pixelsOf(shots[0], 0xc2, 0x25, 0x5c), zoneClean = pixelsOf(shots[1], 0xc2, 0x25, 0x5c);
  EXPECT_GT(zoneSlow, zoneClean + 2000) << zoneSlow << " zone pixels against " << zoneClean;
  EXPECT_GT(pixelsOf(shots[0], 0x80, 0x00, 0x26), 200u);
}

TEST_F(HtmlInBrowser, ARequestFromAPageIsSeenInTheNetworkLog) {
  // The check above is only as good as its detector: a page that does load something is caught.
  writeFile(path("probe.html"), "<!DOCTYPE html><html><body><p>probe</p><img src=\"http://127.0.0.1:9/probe.png\"></body></html>");
  dumpDom("probe.html", "probe.netlog");
  std::string error;
  EXPECT_THAT(pageRequests(readFile(path("probe.netlog")), error), ::testing::Contains("http://127.0.0.1:9/probe.png"));
  EXPECT_EQ(error, "");
}

TEST_F(HtmlInBrowser, PagesOfRealRunsFromVarnSimAndVarnLog) {
  struct Case {
    std::vector<std::string> simArgs;
    int checkStatus; // varn-log's verdict
    std::string verdict, checked, failedIteration;
    std::string failedMark; // the failed section's element, empty when none
  };
  const Case cases[] = {
      {{"--fault", "corrupt=5@iter#3"}, 1, "FAILED", "4", "3",
       "id=\"failed-section-3\" data-iteration=\"3\" data-disc-begin=\"0x3CD9C24\" data-disc-end=\"0x3D544C4\""},
      {{"--fault", "recv-fail@iter#1.3", "--fault", "status=2@iter#2.0"}, 1, "FAILED", "3", "2",
       "id=\"failed-section-2\" data-iteration=\"2\" data-disc-begin=\"0x15606E8\""},
      {{"--stop-after", "5"}, 3, "INCOMPLETE", "5", "none", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "run" + std::to_string(n++);
    std::vector<std::string> sim = {VARN_SIM};
    sim.insert(sim.end(), c.simArgs.begin(), c.simArgs.end());
    const test_support::Result run = test_support::run(sim, test_support::timeLimit(120));
    ASSERT_FALSE(run.timedOut) << name;
    writeFile(path(name + ".log"), run.out);
    const test_support::Result check =
        test_support::run({VARN_LOG, "check", path(name + ".log"), "--html", path(name + ".html")}, test_support::timeLimit(120));
    ASSERT_EQ(check.status, c.checkStatus) << name << "\n" << check.out << check.err;
    const std::string dom = dumpDom(name + ".html", name + ".netlog");
    EXPECT_EQ(byId(dom, "verdict"), c.verdict) << name;
    EXPECT_EQ(byId(dom, "iterations-checked"), c.checked) << name;
    EXPECT_EQ(byId(dom, "failed-iteration"), c.failedIteration) << name;
    EXPECT_EQ(count(dom, "class=\"failed-section\""), c.failedMark.empty() ? 0u : 1u) << name;
    if (!c.failedMark.empty()) {
      EXPECT_TRUE(holds(dom, c.failedMark)) << name;
    }
    std::string error;
    EXPECT_THAT(pageRequests(readFile(path(name + ".netlog")), error), ::testing::IsEmpty()) << name;
    const test_support::Result shot = browse(name + ".html", {"--screenshot=" + path(name + ".png")});
    ASSERT_EQ(shot.status, 0) << shot.err;
    std::error_code ignored;
    std::filesystem::copy_file(path(name + ".png"), std::string(HTML_SHOTS_DIR "/html_browser_") + name + ".png",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    const Image image = decodePng(readFile(path(name + ".png")));
    EXPECT_EQ(image.error, "") << name;
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(kWidth)) << name;
    EXPECT_EQ(image.height, static_cast<std::uint32_t>(kHeight)) << name;
  }
}

TEST_F(HtmlInBrowser, FleetPageOfRealRunsShowsTheSharedAreaInRedAndAsksForNothing) {
  // Two drives failing on one section, one on another, one passing: varn-sim's console text checked
  // by varn-log, the reports merged.
  const std::vector<std::vector<std::string>> runs = {
      {"--fault", "corrupt=5@iter#1"}, {"--fault", "status=2@iter#1.0"}, {"--fault", "status=2@iter#0.3"}, {"--stop-after", "2"}};
  std::vector<std::string> merge = {VARN_LOG, "merge"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> sim = {VARN_SIM};
    sim.insert(sim.end(), runs[i].begin(), runs[i].end());
    const test_support::Result run = test_support::run(sim, test_support::timeLimit(120));
    ASSERT_FALSE(run.timedOut);
    const std::string name = "rig" + std::to_string(i);
    writeFile(path(name + ".log"), run.out);
    test_support::run({VARN_LOG, "check", path(name + ".log"), "--json", path(name + ".json")}, test_support::timeLimit(120));
    merge.push_back(path(name + ".json"));
  }
  merge.insert(merge.end(), {"--html", path("fleet.html")});
  const test_support::Result merged = test_support::run(merge, test_support::timeLimit(120));
  ASSERT_EQ(merged.status, 3) << merged.out << merged.err;  // the stopped run is incomplete: the worst

  const std::string dom = dumpDom("fleet.html", "fleet.netlog");
  EXPECT_EQ(byId(dom, "verdict"), "INCOMPLETE");
  EXPECT_TRUE(holds(dom, "fail on 2 runs (" + path("rig0.log") + ", " + path("rig1.log") + "): this points at the disc."));
  EXPECT_EQ(count(dom, "<tr class=\"run "), 3u * runs.size());
  EXPECT_GT(count(dom, "class=\"fleet-shared\""), 0u);
  std::string error;
  EXPECT_THAT(pageRequests(readFile(path("fleet.netlog")), error), ::testing::IsEmpty());
  EXPECT_EQ(error, "");

  // The same page without the shared marks: the difference in red pixels is the area failing on
  // two drives, drawn on the disc and the strip.
  std::string unshared = readFile(path("fleet.html"));
  for (std::size_t at = unshared.find("class=\"fleet-shared\""); at != std::string::npos;
       at = unshared.find("class=\"fleet-shared\"", at)) {
    const std::size_t begin = unshared.rfind('<', at), end = unshared.find("/>", at) + 2;
    unshared.erase(begin, end - begin);
    at = begin;
  }
  writeFile(path("unshared.html"), unshared);
  std::vector<Image> shots;
  for (const char* name : {"fleet", "unshared"}) {
    const test_support::Result r = browse(std::string(name) + ".html", {"--screenshot=" + path(std::string(name) + ".png")});
    ASSERT_EQ(r.status, 0) << r.err;
    shots.push_back(decodePng(readFile(path(std::string(name) + ".png"))));
    ASSERT_EQ(shots.back().error, "") << name;
    EXPECT_EQ(shots.back().width, static_cast<std::uint32_t>(kWidth)) << name;
    EXPECT_EQ(shots.back().height, static_cast<std::uint32_t>(kHeight)) << name;
  }
  std::error_code ignored;
  std::filesystem::copy_file(path("fleet.png"), HTML_SHOTS_DIR "/html_browser_fleet.png",
                             std::filesystem::copy_options::overwrite_existing, ignored);
  const std::size_t red = pixelsOf(shots[0], 0xd6, 0x27, 0x28), redUnshared = pixelsOf(shots[1], 0xd6, 0x27, 0x28);
  EXPECT_GT(red, redUnshared + 1000) << red << " red pixels against " << redUnshared;
  // The read-error run's own section is orange on both.
  EXPECT_GT(pixelsOf(shots[1], 0xf2, 0x8e, 0x2b), 500u);
}

} // namespace
