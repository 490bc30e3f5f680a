// tests/webserver/webserver_browser_test.cpp: the file server with a real browser (headless
// Chromium driven over its DevTools pipe by browser_drive.js): the page's DOM and a picture
// of it, every link followed, an upload and a new folder through the forms, a removal through
// its confirmation, and a page of another origin trying the state-changing requests.
#include <filesystem>

#include "webserver_support.h"

// Registered during static initialization, so gtest sets this log environment up before any test
// runs.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_log_env("1:/webserver_browser_log.txt"));

namespace fs = std::filesystem;

// The first of the two browsers that is executable, the headless shell preferred; "" when neither
// is, which the test turns into a skip.
static std::string browser_path() {
    for (const char* b : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
        if (access(b, X_OK) == 0) return b;
    return "";
}

TEST(webserver_browser, lists_follows_uploads_and_refuses_another_origin) {
    std::string browser = browser_path();
    if (browser.empty() || system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no headless Chromium or node (tools/install-deps installs them); curl tests cover the server";
    // Holds the machine-wide turn for port 8080 from before the server starts until the test ends.
    port_turn   turn;
    std::string root = test_make_dir("served") + "/";
    std::string out = test_make_dir("browser");
    // Names needing escaping or percent-encoding; "remove me.txt" is for the removal form and
    // "victim.txt" for the other origin's attempts.
    for (const char* n : {"a b.txt", "<i>x&y.txt", "q\"u'o.txt", "h#sh.txt", "q?m.txt", "p%41.txt", "pl+us.txt",
                          "Кириллица.txt", "remove me.txt", "victim.txt"})
        test_write_file(root + n, std::string("content of ") + n);
    // With the ten files this makes 11 entries, each listed with two links, hence the count of 22
    // below.
    fs::create_directory(root + "<sub> #");
    std::string upload = out + "/sent by form.bin";
    // CR LF and "--" inside the data make the server's delimiter scan see near-matches.
    test_write_file(upload, std::string("uploaded \r\n--\r\n bytes"));
    ASSERT_EQ(webserver_start(root.c_str()), 0);
    ASSERT_TRUE(wait_for_server());

    // The other origin holds even the real token: the Origin check alone must refuse it.
    std::string attack = out + "/attack.html";
    // Two GETs through images, a form POST into a hidden frame and a no-cors fetch, both POSTs
    // carrying the real token.
    test_write_file(attack,
                    "<html><head><title>attack page</title></head><body>\n"
                    "<img src=\"http://127.0.0.1:8080/?Rvictim.txt\"><img src=\"http://127.0.0.1:8080/?d=evil-get\">\n"
                    "<iframe name=\"sink\"></iframe>\n"
                    "<form id=\"f\" target=\"sink\" action=\"http://127.0.0.1:8080/\" method=\"post\" "
                    "enctype=\"multipart/form-data\"><input type=\"hidden\" name=\"t\" value=\"" +
                        std::string(webserver_token) +
                        "\"><input type=\"hidden\" name=\"R\" value=\"victim.txt\"></form>\n"
                        "<script>document.getElementById('f').submit();\n"
                        "const fd = new FormData(); fd.append('t', '" +
                        std::string(webserver_token) +
                        "'); fd.append('d', 'evil-fetch');\n"
                        "fetch('http://127.0.0.1:8080/', {method: 'POST', mode: 'no-cors', body: fd});</script>\n"
                        "</body></html>\n");

    // The script's report holds one line per step, "OK ..." or "FAIL ...", and is printed with
    // every failed check below.
    std::string report = test_run_output("node " + shell_quote(std::string(BRENIX_SOURCE_DIR) + "/tests/webserver/browser_drive.js") +
                                    " " + shell_quote(browser) + " " + shell_quote(out) + " " + shell_quote(upload) + " " +
                                    shell_quote(attack));
    EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;
    EXPECT_EQ(test_count_of(report, "OK link"), 22) << report;  // 11 entries: the name and "(remove)"
    for (const char* step : {"OK dom", "OK upload", "OK mkdir", "OK remove", "OK attack"})
        EXPECT_NE(report.find(step), std::string::npos) << step << "\n" << report;
    EXPECT_EQ(test_read_file(root + "sent by form.bin"), "uploaded \r\n--\r\n bytes");
    EXPECT_TRUE(fs::is_directory(root + "made by form"));
    EXPECT_FALSE(fs::exists(root + "remove me.txt"));
    // Still there only if the cross-origin POST with the real token was refused.
    EXPECT_TRUE(fs::exists(root + "victim.txt")) << "another origin removed a file";
    EXPECT_FALSE(fs::exists(root + "evil-get"));
    EXPECT_FALSE(fs::exists(root + "evil-fetch"));
    // More than 1000 bytes, so the browser wrote a real picture and not an empty file.
    EXPECT_GT(fs::file_size(out + "/listing.png"), 1000u);
    std::string dom = test_read_file(out + "/listing.html");
    // The DOM the browser built shows the name escaped and holds no element made from it.
    EXPECT_NE(dom.find("&lt;i&gt;x&amp;y.txt"), std::string::npos);
    EXPECT_EQ(dom.find("<i>x"), std::string::npos);
    EXPECT_EQ(webserver_stop(), 0);
}
