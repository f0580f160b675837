// ld_report.html opened in a real browser, headless Chromium, with the network pointed at a
// proxy that does not exist: the page must load with no console message and no request of its
// own, show something, and hold its contents, Table 1 and every picture.
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

bool is_executable(const fs::path& candidate) {
    std::error_code ec;
    return fs::is_regular_file(candidate, ec) &&
           (fs::status(candidate, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// CHROME_BIN where it is set (a browser installed elsewhere), else Chromium on PATH under the
// names Debian and others give it; empty where there is none.
std::string find_chromium() {
    if (const char* chosen = std::getenv("CHROME_BIN"); chosen != nullptr && *chosen != '\0')
        return is_executable(chosen) ? chosen : "";
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
            if (is_executable(candidate))
                return candidate.string();
        }
    return {};
}

struct Browser {
    std::string exe;
    fs::path profile; // a fresh profile: nothing of another run's state

    // Runs Chromium on `page` with the extra `args`; it is given 60 seconds and no request can
    // leave the machine. Its sandbox is turned off only for root (as CI runs), where Chromium
    // will not start with it.
    testsupport::RunResult open(const fs::path& page, const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/usr/bin/timeout",
                                         "60",
                                         exe,
                                         "--headless",
                                         "--disable-gpu",
                                         "--proxy-server=127.0.0.1:9",
                                         "--proxy-bypass-list=<-loopback>",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-extensions",
                                         "--no-first-run",
                                         "--enable-logging=stderr",
                                         "--v=1",
                                         "--user-data-dir=" + profile.string()};
        if (geteuid() == 0)
            argv.push_back("--no-sandbox");
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("file://" + fs::absolute(page).string());
        testsupport::RunOptions options;
        options.env = {{"HOME", profile.string()}};
        return testsupport::run_program(argv, options);
    }
};

// What the log shows of the page: its console messages, and the URLs requested that are not
// Chromium's own background services (which still try to reach their hosts).
struct Log {
    std::vector<std::string> console, requests;
};

bool chromiums_own(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return false;
    const std::string host = url.substr(scheme + 3, url.find('/', scheme + 3) - scheme - 3);
    for (std::string own : {"google.com", "googleapis.com", "gvt1.com", "gstatic.com"})
        if (host == own ||
            (host.size() > own.size() &&
             host.compare(host.size() - own.size() - 1, own.size() + 1, "." + own) == 0))
            return true;
    return false;
}

// No std::regex here or below: GCC 12 warns inside it under the sanitizers.
Log read_log(const std::string& err) {
    Log log;
    const std::string request = "NotifyBeforeURLRequest: ";
    for (const std::string& line : testsupport::lines_of(err)) {
        if (line.find(":CONSOLE") != std::string::npos)
            log.console.push_back(line);
        const std::size_t at = line.find(request);
        if (at == std::string::npos)
            continue;
        const std::size_t from = at + request.size();
        const std::string url = line.substr(from, line.find_first_of(" \t", from) - from);
        if (!chromiums_own(url))
            log.requests.push_back(url);
    }
    return log;
}

// The values of the attributes `name` ("src", "href") and of CSS url(...) that would be
// fetched: those that start with a scheme of the network or "//".
std::vector<std::string> outside_urls(std::string dom) {
    for (char& c : dom)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> found;
    for (const char* opener : {"src=", "href=", "url("}) {
        for (std::size_t at = dom.find(opener); at != std::string::npos;
             at = dom.find(opener, at + 1)) {
            std::size_t v = at + std::string(opener).size();
            while (v < dom.size() && (dom[v] == ' ' || dom[v] == '"' || dom[v] == '\''))
                ++v;
            for (const char* start : {"http:", "https:", "//", "ftp:", "ws:", "wss:"})
                if (dom.compare(v, std::string(start).size(), start) == 0)
                    found.push_back(dom.substr(at, 80));
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

class ReportInBrowser : public testing::Test {
  protected:
    void SetUp() override {
        browser.exe = find_chromium();
        if (browser.exe.empty())
            GTEST_SKIP() << "no chromium on PATH, nor an executable CHROME_BIN: the report is not "
                            "checked in a browser (tools/install-test-deps installs Debian's "
                            "chromium)";
        browser.profile = dir / "profile";
        fs::create_directories(browser.profile);
    }

    TempDir dir;
    Browser browser;
};

// The checks below see what they look for: a page that requests an outside URL and writes to the
// console is caught by them.
TEST_F(ReportInBrowser, TheChecksCatchARequestAndAConsoleMessage) {
    dir.write("canary.html", "<!DOCTYPE html><html><body><img src=\"http://example.invalid/x.png\">"
                             "<script>console.error('boom')</script></body></html>");
    testsupport::RunResult r = browser.open(dir / "canary.html", {"--dump-dom"});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
    const Log log = read_log(r.err);
    EXPECT_EQ(log.requests, std::vector<std::string>{"http://example.invalid/x.png"});
    EXPECT_EQ(outside_urls(r.out).size(), 1u) << r.out;
    ASSERT_EQ(log.console.size(), 1u) << joined(log.console);
    EXPECT_NE(log.console[0].find("boom"), std::string::npos);
}

TEST_F(ReportInBrowser, TheExampleRunsReportLoadsWholeWithNothingFromOutside) {
    testsupport::RunOptions options;
    options.cwd = dir.path();
    options.env = {
        {"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "500"}, {"TANDEX_STOP_AFTER", "50"}};
    testsupport::RunResult job =
        testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
    ASSERT_EQ(job.status, 0) << job.err;
    testsupport::RunResult summary =
        testsupport::run_program({LDSUMMARY_EXE, "--no-png", "."}, options);
    ASSERT_EQ(summary.status, 0) << summary.err;
    const fs::path page = dir / "ld_report.html";
    ASSERT_TRUE(fs::exists(page)) << summary.out;

    testsupport::RunResult dom = browser.open(page, {"--dump-dom"});
    ASSERT_EQ(dom.status, 0) << dom.err.substr(0, 4000);
    const Log log = read_log(dom.err);
    EXPECT_TRUE(log.console.empty()) << joined(log.console);
    EXPECT_TRUE(log.requests.empty()) << joined(log.requests);
    // No URL to fetch anywhere in the page as the browser built it.
    EXPECT_TRUE(outside_urls(dom.out).empty()) << joined(outside_urls(dom.out));
    EXPECT_EQ(dom.out.find("<script"), std::string::npos);
    EXPECT_NE(dom.out.find("<nav id=\"contents\">"), std::string::npos);
    for (const char* id : {"methods", "settings", "table1", "tests", "significant", "combined",
                           "hardy-weinberg", "pictures"}) {
        EXPECT_NE(dom.out.find("<section id=\"" + std::string(id) + "\">"), std::string::npos)
            << id;
        EXPECT_NE(dom.out.find("<a href=\"#" + std::string(id) + "\">"), std::string::npos) << id;
    }
    // Table 1 with its rows over the markers and over the populations.
    EXPECT_NE(dom.out.find("<td class=\"text\">all markers</td>"), std::string::npos);
    EXPECT_NE(dom.out.find("<td class=\"text\">all populations</td>"), std::string::npos);
    // A picture per population and the combined one, each inline.
    int pictures = 0;
    const std::string img = "<img class=\"picture\" ";
    for (std::size_t at = dom.out.find(img); at != std::string::npos;
         at = dom.out.find(img, at + 1)) {
        ++pictures;
        const std::size_t src = dom.out.find(" src=\"", at);
        EXPECT_EQ(dom.out.compare(src, 32, " src=\"data:image/svg+xml;base64,"), 0)
            << dom.out.substr(at, 200);
    }
    EXPECT_EQ(pictures, 5);
    for (const char* file : {"popCoast_ld.svg", "popIsland_ld.svg", "popNorth_ld.svg",
                             "popValley_ld.svg", "combined_ld.svg"})
        EXPECT_NE(dom.out.find(file), std::string::npos) << file;

    const fs::path shot = dir / "shot.png";
    testsupport::RunResult screenshot =
        browser.open(page, {"--screenshot=" + shot.string(), "--window-size=1200,1600"});
    ASSERT_EQ(screenshot.status, 0) << screenshot.err.substr(0, 4000);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.width, 1200u);
    EXPECT_EQ(image.height, 1600u);
    // Text and rules on white: far from one colour, with dark ink on a mostly light page.
    double sum = 0, squares = 0;
    long dark = 0;
    for (unsigned char v : grey) {
        sum += v;
        squares += double(v) * v;
        dark += v < 100;
    }
    const double n = static_cast<double>(grey.size());
    const double mean = sum / n, sd = std::sqrt(squares / n - mean * mean);
    EXPECT_GT(sd, 20) << "mean " << mean;
    EXPECT_GT(mean, 150);
    EXPECT_GT(dark, static_cast<long>(n / 200));
}

} // namespace
