// The built help: the CHM beside the programs, read back with chmlib (the
// library the CHM viewers read it with), the HTML pages beside it, their
// links, and the names of the windows and buttons they talk about.
#include <chm_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using zorcam::testing::ReadFile;

std::vector<std::string> Pages() {
  std::vector<std::string> pages;
  std::stringstream list(ZORCAM_HELP_PAGES_LIST);
  for (std::string page; std::getline(list, page, ',');) pages.push_back(page);
  return pages;
}

std::string Source(const std::string& name) { return ReadFile(fs::path(ZORCAM_HELP_SOURCE_DIR) / name); }

// The Local values of a sitemap (contents or index), in order.
std::vector<std::string> SitemapLocals(const std::string& sitemap) {
  std::vector<std::string> locals;
  std::regex local(R"re(<param name="Local" value="([^"]*)">)re", std::regex::icase);
  for (auto it = std::sregex_iterator(sitemap.begin(), sitemap.end(), local); it != std::sregex_iterator(); ++it)
    locals.push_back((*it)[1]);
  return locals;
}

// Ids of the elements of a page.
std::set<std::string> Ids(const std::string& html) {
  std::set<std::string> ids;
  std::regex id(R"re(\sid="([^"]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), id); it != std::sregex_iterator(); ++it)
    ids.insert((*it)[1]);
  return ids;
}

// Every href and src of a page that is not an outside address.
std::vector<std::string> InternalLinks(const std::string& html) {
  std::vector<std::string> links;
  std::regex link(R"re(\s(?:href|src)="([^"]*)")re", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
    std::string target = (*it)[1];
    if (target.find("://") == std::string::npos && target.rfind("mailto:", 0) != 0) links.push_back(target);
  }
  return links;
}

// Why `target` (page, page#id or #id, relative to `from`) does not resolve
// among `files` (name -> content); "" when it does.
std::string Unresolved(const std::map<std::string, std::string>& files, const std::string& from,
                       const std::string& target) {
  size_t hash = target.find('#');
  std::string file = target.substr(0, hash);
  if (file.empty()) file = from;
  auto it = files.find(file);
  if (it == files.end()) return from + " -> " + target + ": no file " + file;
  if (hash != std::string::npos && !Ids(it->second).count(target.substr(hash + 1)))
    return from + " -> " + target + ": no id in " + file;
  return "";
}

// The help's own files by name, from the source folder.
std::map<std::string, std::string> SourceFiles() {
  std::map<std::string, std::string> files;
  for (const std::string& page : Pages()) files[page] = Source(page);
  files["style.css"] = Source("style.css");
  return files;
}

TEST(HelpPages, EveryLinkOfPagesContentsAndIndexResolves) {
  auto files = SourceFiles();
  for (const std::string& page : Pages()) {
    const std::string& html = files[page];
    EXPECT_NE(html.find("<title>"), std::string::npos) << page;
    EXPECT_NE(html.find("href=\"style.css\""), std::string::npos) << page;
    EXPECT_NE(html.find("href=\"index.html\""), std::string::npos) << page << " leads back to the contents";
    for (const std::string& link : InternalLinks(html)) EXPECT_EQ(Unresolved(files, page, link), "");
  }
  for (const char* sitemap : {"toc.hhc", "index.hhk"}) {
    auto locals = SitemapLocals(Source(sitemap));
    EXPECT_FALSE(locals.empty()) << sitemap;
    for (const std::string& local : locals) EXPECT_EQ(Unresolved(files, sitemap, local), "");
  }
}

// The checker itself finds the faults it is there for.
TEST(HelpPages, LinkCheckFindsMissingPagesAndSections) {
  std::map<std::string, std::string> files = {{"a.html", R"(<h2 id="one">x</h2><a href="b.html#two">)"},
                                              {"b.html", R"(<p id="two">)"}};
  EXPECT_EQ(Unresolved(files, "a.html", "b.html#two"), "");
  EXPECT_EQ(Unresolved(files, "b.html", "#two"), "");
  EXPECT_NE(Unresolved(files, "a.html", "c.html"), "");
  EXPECT_NE(Unresolved(files, "a.html", "b.html#one"), "");
  EXPECT_EQ(InternalLinks(R"(<a href="https://x.org/a">)"), std::vector<std::string>{});
}

TEST(HelpPages, ContentsListEveryPageInOrderAndProjectCompilesThemAll) {
  std::vector<std::string> pagesInToc;
  for (const std::string& local : SitemapLocals(Source("toc.hhc")))
    if (local.find('#') == std::string::npos) pagesInToc.push_back(local);
  EXPECT_EQ(pagesInToc, Pages());

  std::string project = Source("zorcam.hhp");
  EXPECT_NE(project.find("Compiled file=Zorcam Application help.chm"), std::string::npos);
  EXPECT_NE(project.find("Contents file=toc.hhc"), std::string::npos);
  EXPECT_NE(project.find("Index file=index.hhk"), std::string::npos);
  std::string files = project.substr(project.find("[FILES]"));
  for (const std::string& page : Pages()) EXPECT_NE(files.find("\n" + page + "\r\n"), std::string::npos) << page;
}

// The help speaks of the windows, pages and buttons by the names the program
// shows: a renamed button in the language file must be renamed here too.
TEST(HelpPages, UseTheProgramsNamesForWindowsAndButtons) {
  std::map<std::string, std::string> english;
  std::stringstream texts(ReadFile(ZORCAM_ENGLISH_TEXTS));
  for (std::string line; std::getline(texts, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != ';') english[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::string all;
  for (const std::string& page : Pages()) all += Source(page);
  all = std::regex_replace(all, std::regex("<[^>]+>"), "");
  all = std::regex_replace(all, std::regex("&nbsp;"), " ");
  all = std::regex_replace(all, std::regex("&times;"), "\xC3\x97");
  all = std::regex_replace(all, std::regex("\\s+"), " ");  // a name may wrap in the source
  for (const char* key :
       {"TOOLBAR_CAP", "TOOLBAR_CAPTURERECORD", "TOOLBAR_CAMERAFILTER", "TOOLBAR_EFFECT", "TOOLBAR_BUSINESSCARD",
        "TOOLBAR_FACERECOGNITION", "TOOLBAR_GESTURECTRL", "TOOLBAR_AUTOHIDE", "TOOLBAR_AUTOSTART", "TOOLBAR_ABOUT",
        "TOOLBAR_CHECKDLG_CAP", "TOOLBAR_CHECKDLG_RADIOON", "TOOLBAR_CHECKDLG_RADIOOFF", "TOOLBAR_CHECKDLG_DONTSHOW",
        "TOOLBAR_CHECKCOVER_CAP", "CAPTUREWND_CAP", "CAPTUREWND_BTN_RECORD", "CAPTUREWND_BTN_CAPTURE",
        "CAPTUREWND_BTN_SETTING", "CAPTUREWND_PREVIEWAREA", "SPECSHEET_CAP_SETTING", "SPECSHEET_SETTING",
        "SPECSHEET_EFFECT", "SPECSHEET_TABBTN_BASIC", "SPECSHEET_TABBTN_GENERAL", "SPECSHEET_TABBTN_ADVANCED",
        "SPECSHEET_TABBTN_DEEPTONE", "SPECSHEET_TABBTN_FRAME", "SPECSHEET_TABBTN_SCREENCOVER", "SPECSHEET_BTN_DEFAULT",
        "SPECSHEET_BTN_OK", "SPECSHEET_BTN_CANCEL", "SPECSHEET_BTN_APPLY", "CAPTURESETTING_PHOTOPATH",
        "CAPTURESETTING_VIDEOPATH", "CAPTURESETTING_FORMAT", "CAPTURESETTING_VIDEOQUALITY",
        "CAPTURESETTING_VIDEOQUALITY_BEST", "CAPTURESETTING_VIDEOQUALITY_HIGH", "CAPTURESETTING_VIDEOQUALITY_FAIR",
        "GENPROPAGE_PROFILE", "GENPROPAGE_TUNING", "GENPROPAGE_SCENCE_DEFAULT", "GENPROPAGE_SCENCE_LIVINGROOM",
        "GENPROPAGE_SCENCE_STUDY", "GENPROPAGE_SCENCE_BEDROOM", "GENPROPAGE_SCENCE_OFFICE",
        "GENPROPAGE_SCENCE_BEAUTYSKIN", "GENPROPAGE_SCENCE_CONFERENCE", "GENPROPAGE_SCENCE_SUNNY",
        "GENPROPAGE_SCENCE_CLOUDY", "GENPROPAGE_SCENCE_RAINY", "GENPROPAGE_SCENCE_NIGHT",
        "GENPROPAGE_SCENCE_USERDEFINE", "GENPROPAGE_TUNING_BRIGHTNESS", "GENPROPAGE_TUNING_CONTRAST",
        "GENPROPAGE_TUNING_HUE", "GENPROPAGE_TUNING_SATURATION", "GENPROPAGE_TUNING_SHARPNESS",
        "GENPROPAGE_TUNING_GAMMA", "ADVANCEDPAGE_ZOOM", "ADVANCEDPAGE_MAGNIFY", "ADVANCEDPAGE_FLIP",
        "ADVANCEDPAGE_HORIZONTAL", "ADVANCEDPAGE_VERTICAL", "ADVANCEDPAGE_CAMERACONTROL", "ADVANCEDPAGE_NIGHTMODE",
        "ADVANCEDPAGE_BACKLIGHTCOMP", "ADVANCEDPAGE_FOCUS", "ADVANCEDPAGE_NORMAL", "ADVANCEDPAGE_AUTO",
        "ADVANCEDPAGE_MACRO", "ADVANCEDPAGE_FLASH", "DTPROPAGE_ON", "DTPROPAGE_OFF"}) {
    ASSERT_TRUE(english.count(key)) << key;
    std::string name = english[key];
    // Menu items may end in "..."; the help names them with it.
    EXPECT_NE(all.find(name), std::string::npos) << key << " = \"" << name << "\" is not named in the help";
  }
}

TEST(HelpPages, BuiltPagesLieBesideThePrograms) {
  for (const auto& [name, content] : SourceFiles())
    EXPECT_EQ(ReadFile(fs::path(ZORCAM_HELP_BUILT_PAGES) / name), content) << name;
}

// One CHM opened with chmlib.
class Chm {
 public:
  explicit Chm(const std::string& path) : file_(chm_open(path.c_str()), chm_close) {}
  bool IsOpen() const { return file_ != nullptr; }
  // The object's bytes, or nullopt when the CHM does not hold it.
  std::optional<std::string> Object(const std::string& path) {
    chmUnitInfo unit{};
    if (chm_resolve_object(file_.get(), path.c_str(), &unit) != CHM_RESOLVE_SUCCESS) return std::nullopt;
    std::string bytes(unit.length, '\0');
    LONGINT64 n = chm_retrieve_object(file_.get(), &unit, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                      static_cast<LONGINT64>(unit.length));
    if (n != static_cast<LONGINT64>(unit.length)) return std::nullopt;
    return bytes;
  }
  std::set<std::string> Files() {
    std::set<std::string> files;
    chm_enumerate(
        file_.get(), CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES,
        [](chmFile*, chmUnitInfo* unit, void* context) {
          static_cast<std::set<std::string>*>(context)->insert(unit->path);
          return CHM_ENUMERATOR_CONTINUE;
        },
        &files);
    return files;
  }

 private:
  std::unique_ptr<chmFile, void (*)(chmFile*)> file_;
};

TEST(HelpChm, HoldsEveryPageTheContentsAndTheIndex) {
  if (!ZORCAM_HELP_CHM_BUILT) GTEST_SKIP() << "configured with ZORCAM_HELP_CHM=OFF";
  ASSERT_TRUE(fs::is_regular_file(ZORCAM_HELP_BUILT_FILE)) << ZORCAM_HELP_BUILT_FILE;
  EXPECT_EQ(fs::path(ZORCAM_HELP_BUILT_FILE).filename(), "Zorcam Application help.chm");
  Chm chm(ZORCAM_HELP_BUILT_FILE);
  ASSERT_TRUE(chm.IsOpen());

  // Every page and the style sheet, byte for byte.
  std::set<std::string> expected;
  for (const auto& [name, content] : SourceFiles()) {
    auto stored = chm.Object("/" + name);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(*stored, content) << name;
    expected.insert("/" + name);
  }
  // The contents and the index the viewers show, naming every page.
  auto toc = chm.Object("/toc.hhc");
  ASSERT_TRUE(toc);
  EXPECT_EQ(*toc, Source("toc.hhc"));
  auto index = chm.Object("/index.hhk");
  ASSERT_TRUE(index);
  EXPECT_FALSE(SitemapLocals(*index).empty());
  // The system block names the contents, the index and the start page.
  auto system = chm.Object("/#SYSTEM");
  ASSERT_TRUE(system);
  for (const char* name : {"toc.hhc", "index.hhk", "index.html"})
    EXPECT_NE(system->find(name), std::string::npos) << name;

  // Nothing else of ours was packed in, nothing was left out.
  std::set<std::string> ours;
  for (const std::string& file : chm.Files())
    if (file.ends_with(".html") || file.ends_with(".css")) ours.insert(file);
  EXPECT_EQ(ours, expected);
}

}  // namespace
