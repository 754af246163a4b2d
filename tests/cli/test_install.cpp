// targa-host installed: cmake --install into a DESTDIR, the installed
// program run from another folder, make uninstall's script; the loaders
// cache make install keeps for the gdk-pixbuf module; and the manual page
// and the bash completion against what --help lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fixtures.h"
#include "host/image_io.h"
#include "manifest.h"
#include "sha256.h"

namespace {

using namespace clitest;
namespace fs = std::filesystem;

// Every file and symbolic link under dir, relative to it (lexically: a
// link is named, not what it points to).
std::set<std::string> FilesUnder(const std::string& dir)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory() || entry.is_symlink())
            files.insert(entry.path().lexically_relative(dir).string());
    return files;
}

// Hashes the decoded pixels alone, so two files with different headers or formats but the same
// raster agree. A file that cannot be read gives a text that no hex digest equals, and a failed
// comparison then prints the reason.
std::string RasterSha(const std::string& pam)
{
    host::Document doc;
    host::ImageReport report;
    if (!host::ReadImage(pam, host::ImageFormat::Pam, doc, report))
        return "unreadable: " + report.error;
    return testutil::Sha256Hex(doc.pamRaster());
}

// A linear search by the path as the MANIFEST spells it. A missing entry gives a message instead
// of a digest, so the comparison fails and names the path.
std::string SampleSha(const std::string& path)
{
    for (const testutil::SampleEntry& e : testutil::LoadManifest())
        if (e.path == path)
            return e.sha256;
    return "not in the MANIFEST: " + path;
}

TEST(Install, InstalledProgramRunsFromAnywhereAndUninstallLeavesNothing)
{
    TempDir dest;
    const std::string destdir = "DESTDIR=" + dest.path();
    // The installed copies are linked for their installed library search
    // path first, as make install has them linked.
    const HostRun relink = RunProgram({TARGA_CMAKE, "--build", TARGA_BUILD_DIR, "--target", "preinstall"}, {}, {}, "", "");
    ASSERT_EQ(relink.status, 0) << relink.out << relink.err;
    const HostRun install = RunProgram({TARGA_CMAKE, "--install", TARGA_BUILD_DIR}, {}, {destdir}, "", "");
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string prefix = std::string(TARGA_INSTALL_PREFIX).substr(1) + "/";
    const std::string pkglib = prefix + TARGA_INSTALL_PKGLIBDIR + "/";
    std::set<std::string> installed = {
        prefix + "bin/targa-host",
        pkglib + "targa.so",
        pkglib + "libtoolbox.so",
        pkglib + "targa-resources.json",
        pkglib + "installed-files",
        pkglib + "installed-folders",
        prefix + TARGA_INSTALL_MANDIR + "/man1/targa-host.1",
        prefix + TARGA_INSTALL_DATADIR + "/bash-completion/completions/targa-host",
    };
#ifdef TARGA_GIMP_PLUGIN_INSTALLED
    // The GIMP plug-in in GIMP's plug-in folder under the prefix, the
    // plug-in, the stand-in and the resource file beside it as links to
    // the program's copies.
    const std::string gimpFolder = std::string(TARGA_GIMP_PLUGIN_INSTALLED).substr(1);
    const std::string gimpProgram = gimpFolder + "/" + fs::path(gimpFolder).filename().string();
    installed.insert(gimpProgram);
    for (const char* name : {"targa.so", "libtoolbox.so", "targa-resources.json"})
        installed.insert(gimpFolder + "/" + name);
#endif
#ifdef TARGA_GLYCIN_LOADER_INSTALLED
    // The glycin loader, in a libexec folder of its own.
    installed.insert(std::string(TARGA_GLYCIN_LOADER_INSTALLED).substr(1));
#endif
#ifdef TARGA_PIXBUF_MODULE_INSTALLED
    // The gdk-pixbuf loader module, in the folder gdk-pixbuf has under the
    // prefix: under a DESTDIR no loaders cache is the one to update.
    installed.insert(std::string(TARGA_PIXBUF_MODULE_INSTALLED).substr(1));
    EXPECT_NE(install.out.find("DESTDIR install: the gdk-pixbuf loaders cache is left alone"), std::string::npos)
        << install.out;
#endif
    ASSERT_EQ(FilesUnder(dest.path()), installed);
#ifdef TARGA_GIMP_PLUGIN_INSTALLED
    EXPECT_TRUE(fs::is_regular_file(dest.file(gimpProgram)));
    for (const char* name : {"targa.so", "libtoolbox.so", "targa-resources.json"}) {
        const std::string link = dest.file(gimpFolder + "/" + name);
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_TRUE(fs::path(fs::read_symlink(link)).is_relative()) << link;
        EXPECT_TRUE(fs::equivalent(link, dest.file(pkglib + name))) << link;
    }
#endif

    // Run from a folder of its own, nowhere near the build tree, with the
    // sample and the outputs named relative to it.
    const std::vector<std::string> program = {dest.file(prefix + "bin/targa-host")};
    TempDir work;
    fs::copy_file(SamplePath("tinytga/logo_type2_24bpp_bl.tga"), work.file("logo.tga"));
    const auto run = [&](const std::vector<std::string>& args) {
        return RunProgram(program, args, {"LD_LIBRARY_PATH="}, "", work.path());
    };
    const HostRun version = run({"-V"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "targa-host " TARGA_VERSION "\n");
    const HostRun info = run({"info", "logo.tga"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("RGB, 3 channels"), std::string::npos) << info.out;
    const HostRun open = run({"convert", "logo.tga", "logo.pam"});
    ASSERT_EQ(open.status, 0) << open.err;
    const HostRun save = run({"convert", "logo.pam", "saved.tga"});
    ASSERT_EQ(save.status, 0) << save.err;
    const HostRun again = run({"convert", "saved.tga", "again.pam"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(RasterSha(work.file("logo.pam")), SampleSha("tinytga/logo_type2_24bpp_bl.tga"));
    EXPECT_EQ(RasterSha(work.file("again.pam")), RasterSha(work.file("logo.pam")));
    const HostRun about = run({"about", "--script", "key return"});
    EXPECT_EQ(about.status, 0) << about.err;
    const HostRun options = run({"options", "--depth", "16"});
    EXPECT_EQ(options.status, 0) << options.err;
    EXPECT_EQ(options.out, "depth 16\n");

    // A file the install did not put there stays, with its folder.
    const std::string foreign = prefix + "bin/another-tool";
    testutil::WriteFileBytes(dest.file(foreign), {'#'});
    const HostRun uninstall = RunProgram({TARGA_CMAKE, "-P", TARGA_UNINSTALL_SCRIPT}, {}, {destdir}, "", "");
    ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
#ifdef TARGA_PIXBUF_MODULE_INSTALLED
    EXPECT_NE(uninstall.out.find("DESTDIR uninstall: the gdk-pixbuf loaders cache is left alone"), std::string::npos)
        << uninstall.out;
#endif
    EXPECT_EQ(FilesUnder(dest.path()), std::set<std::string>{foreign});
    // Of the folders the install made, only those that hold that file stay.
    std::set<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(dest.path()))
        if (entry.is_directory())
            folders.insert(entry.path().lexically_relative(dest.path()).string());
    std::set<std::string> holding;
    for (fs::path p = fs::path(foreign).parent_path(); !p.empty(); p = p.parent_path())
        holding.insert(p.string());
    EXPECT_EQ(folders, holding);
    fs::remove(dest.file(foreign));
    const HostRun nothing = RunProgram({TARGA_CMAKE, "-P", TARGA_UNINSTALL_SCRIPT}, {}, {destdir}, "", "");
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_NE(nothing.out.find("Nothing to uninstall"), std::string::npos) << nothing.out;
}

#ifdef TARGA_PIXBUF_CACHE_SCRIPT
// The loaders cache make install and make uninstall keep
// (scripts/pixbuf_cache.cmake), with a stand-in for gdk-pixbuf-query-loaders
// that lists the modules it is given in its order: a private prefix's cache
// lists gdk-pixbuf's own modules and the prefix's, by file name; it is
// written only when what it says changes, and goes with the last module of
// the prefix; gdk-pixbuf's own folder gets the system's cache.
// A library search path with an empty entry reads the folder a program
// runs in: a library planted there would be loaded in place of the
// system's. The build tree's program and plug-in, run from such a folder,
// load none of it.
TEST(Install, NoProgramLoadsALibraryPlantedInTheFolderItRunsIn)
{
    TempDir planted;
    for (const char* name : {"libpng16.so.16", "libz.so.1", "libstdc++.so.6", "libtoolbox.so", "libX11.so.6"})
        testutil::WriteFileBytes(planted.file(name), testutil::Bytes{'n', 'o', 't', '\n'});
    const HostRun version = RunHost({"--version"}, {}, "", planted.path());
    EXPECT_EQ(version.status, 0) << version.err;
    const HostRun info = RunHost({"info", testutil::SamplePath("zigimg/utc24.tga")}, {}, "", planted.path());
    EXPECT_EQ(info.status, 0) << info.err;
}

TEST(Install, LoadersCacheListsExactlyTheModulesThereAre)
{
    TempDir dir;
    const std::string query = dir.file("query-loaders");
    {
        std::ofstream script(query);
        script << "#!/bin/sh\nfor m in \"$@\"; do echo \"\\\"$m\\\"\"; done\n";
    }
    fs::permissions(query, fs::perms::owner_all);
    const std::string system = dir.file("system/loaders");
    const std::string prefix = dir.file("prefix/lib/gdk-pixbuf-2.0/2.10.0/loaders");
    fs::create_directories(system);
    fs::create_directories(prefix);
    for (const char* name : {"libpixbufloader-png.so", "libpixbufloader-tga.so", "libpixbufloader-xpm.so"})
        testutil::WriteFileBytes(system + "/" + name, {0});
    testutil::WriteFileBytes(prefix + "/libpixbufloader-tga_targa.so", {0});
    const std::string driver = dir.file("driver.cmake");
    const auto update = [&](const std::string& moduledir) {
        std::ofstream(driver) << "include(\"" TARGA_PIXBUF_CACHE_SCRIPT "\")\n"
                              << "targa_pixbuf_cache(\"" << query << "\" \"" << system << "\" \"" << dir.file("system.cache")
                              << "\" \"" << moduledir << "\")\n";
        return RunProgram({TARGA_CMAKE, "-P", driver}, {}, {}, "", "");
    };
    const std::string cache = dir.file("prefix/lib/gdk-pixbuf-2.0/2.10.0/loaders.cache");

    HostRun run = update(prefix);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadText(cache), "\"" + system + "/libpixbufloader-png.so\"\n\"" + system + "/libpixbufloader-tga.so\"\n\"" +
                                   prefix + "/libpixbufloader-tga_targa.so\"\n\"" + system +
                                   "/libpixbufloader-xpm.so\"\n");
    const auto written = fs::last_write_time(cache);
    run = update(prefix);
    EXPECT_NE(run.out.find("Up-to-date: " + cache), std::string::npos) << run.out;
    EXPECT_EQ(fs::last_write_time(cache), written);

    fs::remove(prefix + "/libpixbufloader-tga_targa.so");
    run = update(prefix);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(cache));

    run = update(system);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadText(dir.file("system.cache")), "\"" + system + "/libpixbufloader-png.so\"\n\"" + system +
                                                      "/libpixbufloader-tga.so\"\n\"" + system +
                                                      "/libpixbufloader-xpm.so\"\n");
    EXPECT_FALSE(fs::exists(cache));
}
#endif

bool OptionChar(char c)
{
    // The cast is needed because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold for bytes outside ASCII.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// The options a --help text lists: every word that starts with one or two
// dashes and a letter, after a space, a bracket, a bar or a comma.
std::set<std::string> OptionsIn(const std::string& help)
{
    std::set<std::string> found;
    for (std::size_t i = 0; i < help.size(); ++i) {
        // The character before the dash decides: the hyphen in "24-bit" follows a digit and is
        // passed over, while a dash at the very start of the text counts.
        if (help[i] != '-' || (i > 0 && std::string(" \t\n[|,(").find(help[i - 1]) == std::string::npos))
            continue;
        // Index of the first character after the dashes: i + 2 for "--to", i + 1 for "-o". A lone
        // dash, a bare "--" or "-1" has no letter there and is skipped.
        const std::size_t letter = i + (help.compare(i, 2, "--") == 0 ? 2 : 1);
        if (letter >= help.size() || !std::isalpha(static_cast<unsigned char>(help[letter])))
            continue;
        std::size_t end = letter;
        while (end < help.size() && OptionChar(help[end]))
            ++end;
        found.insert(help.substr(i, end - i));
        // In "-o, --output=FILE" the first word ends at index 2, the comma, and the loop's own
        // increment moves past it. Nothing is lost, because the character at end is never a dash.
        // The second word stops at "=", giving "--output".
        i = end;
    }
    return found;
}

// The commands the program's --help lists, one a line under "commands:":
// a line of two spaces and a lower-case word.
std::vector<std::string> CommandsIn(const std::string& help)
{
    std::vector<std::string> commands;
    const std::size_t from = help.find("commands:\n");
    // Without an "options:" heading this is npos, and the substr below then runs to the end of the
    // text. If "commands:" is missing too, the search from npos is harmless and the function
    // returns early.
    const std::size_t to = help.find("\noptions:", from);
    if (from == std::string::npos)
        return commands;
    std::istringstream lines(help.substr(from, to - from));
    for (std::string l; std::getline(lines, l);) {
        // The size test comes before l[2] is read. The "commands:" line itself has no indent, and
        // a more deeply indented line has a space at l[2], so both are dropped.
        if (l.compare(0, 2, "  ") != 0 || l.size() < 3 || !std::islower(static_cast<unsigned char>(l[2])))
            continue;
        std::size_t end = 2;
        while (end < l.size() && std::islower(static_cast<unsigned char>(l[end])))
            ++end;
        // For "  convert FILE" end stops at 9, on a space, and the word is the 7 letters from
        // index 2. A word broken off by another character, such as a hyphen, is not taken as a
        // command.
        if (end == l.size() || l[end] == ' ')
            commands.push_back(l.substr(2, end - 2));
    }
    return commands;
}

// The manual page as text: roff's escaped dashes as dashes, font changes
// dropped; and one of its parts: the lines from the request that opens it
// (".SH OPTIONS", ".SS convert") to the next section or subsection.
std::string ManualPart(const std::string& opening)
{
    const std::string source = ReadText(TARGA_MANUAL);
    std::string page;
    for (std::size_t i = 0; i < source.size(); ++i) {
        // A "\-" is two characters and becomes one dash; a font change such as "\fB" is three and
        // becomes nothing. The loop's increment accounts for the last character of each, so
        // "\fB\-\-to\fR" comes out as "--to".
        if (source.compare(i, 2, "\\-") == 0) {
            page += '-';
            ++i;
        } else if (source.compare(i, 2, "\\f") == 0 && i + 2 < source.size()) {
            i += 2;
        } else {
            page += source[i];
        }
    }
    // The newlines on both sides make the heading match as a whole line, so ".SS info" does not
    // match a longer name that starts the same way.
    const std::size_t from = page.find("\n" + opening + "\n");
    if (from == std::string::npos)
        return "";
    // The search starts on the newline that ends the opening line, so a heading directly below is
    // found and the part is just its own heading. A ".SH" part also ends at its first ".SS"; the
    // last part runs to the end of the page.
    const std::size_t to = page.find("\n.S", from + 1 + opening.size());
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Finds the option only as a whole word: "-o" inside "--output" has a dash before it, and "--to"
// inside "--tools" has a letter after it. After such a hit the search goes on one character
// further.
bool Mentions(const std::string& text, const std::string& option)
{
    for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const bool before = at == 0 || !OptionChar(text[at - 1]);
        const bool after = at + option.size() == text.size() || !OptionChar(text[at + option.size()]);
        if (before && after)
            return true;
    }
    return false;
}

// The options one --help lists as its own: the program's --help also shows
// each command's synopsis, so its own options are those under "options:".
std::set<std::string> OwnOptions(const std::string& command, const std::string& help)
{
    const std::size_t own = command.empty() ? help.find("\noptions:") : 0;
    // A missing heading is turned into the end of the text, which yields an empty set; passing
    // npos to substr would throw.
    return OptionsIn(help.substr(own == std::string::npos ? help.size() : own));
}

// One row drives both the manual test and the completion test.
struct HelpCase {
    std::vector<std::string> args; // the --help command line
    std::string part;              // where the manual describes it
    std::string command;           // the command word ("" for the program's own options)
    // Whether the set of options should be non-empty. Without this check, a help text in which no
    // options were recognised would pass, as the loop over them would have nothing to test.
    bool listsOptions;
};

// Options are compared only for the commands with a row here, so a new command needs one.
const HelpCase kHelpCases[] = {
    {{"--help"}, ".SH OPTIONS", "", true},
    {{"selectors", "--help"}, ".SS selectors", "selectors", true},
    {{"convert", "--help"}, ".SS convert", "convert", true},
    {{"batch", "--help"}, ".SS batch", "batch", true},
    {{"info", "--help"}, ".SS info", "info", true},
    {{"about", "--help"}, ".SS about", "about", true},
    {{"options", "--help"}, ".SS options", "options", true},
    {{"help", "--help"}, ".SS help", "help", true},
};

TEST(Manual, DescribesEveryOptionEachHelpListsWhereItsCommandIs)
{
    for (const HelpCase& c : kHelpCases) {
        SCOPED_TRACE(c.part);
        const HostRun help = RunHost(c.args);
        ASSERT_EQ(help.status, 0) << help.err;
        const std::set<std::string> options = OwnOptions(c.command, help.out);
        EXPECT_EQ(!options.empty(), c.listsOptions) << help.out;
        const std::string part = ManualPart(c.part);
        ASSERT_FALSE(part.empty()) << "no " << c.part << " in " << TARGA_MANUAL;
        for (const std::string& option : options)
            EXPECT_TRUE(Mentions(part, option)) << option << " is not in " << c.part << " of " << TARGA_MANUAL;
    }
}

// The commands come from the program's own --help, not from the table above, so a command missing
// from the table still needs its subsection. The ASSERT keeps an empty list from passing.
TEST(Manual, HasASubsectionForEveryCommand)
{
    const HostRun help = RunHost({"--help"});
    const std::vector<std::string> commands = CommandsIn(help.out);
    ASSERT_FALSE(commands.empty()) << help.out;
    for (const std::string& command : commands)
        EXPECT_FALSE(ManualPart(".SS " + command).empty()) << command << " has no subsection in " << TARGA_MANUAL;
}

// What the completion offers for the words typed, the last one being
// completed, in folder cwd.
std::vector<std::string> Complete(const std::vector<std::string>& words, const std::string& cwd)
{
    // Single quotes keep an empty last word as an array element and a space inside its word. The
    // words themselves must not contain a single quote.
    std::string array;
    for (const std::string& w : words)
        array += " '" + w + "'";
    // Sets by hand the variables bash fills before it calls a completion function, so no
    // interactive shell is needed. The index is that of the last word: for "targa-host" and ""
    // there are 2 words and COMP_CWORD is 1. With no offers printf still prints one blank line,
    // which is dropped below.
    const std::string script = std::string("source '") + TARGA_COMPLETION +
                               "' && COMP_WORDS=(" + array + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
                               "_targa_host && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const HostRun run = RunProgram({"/bin/bash", "-c", script}, {}, {}, "", cwd);
    std::vector<std::string> offered;
    std::istringstream lines(run.out);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty())
            offered.push_back(l);
    // Sorted by byte value, so expected lists must be in that order too, with capitals before
    // small letters: "B.PNG" before "a.tga".
    std::sort(offered.begin(), offered.end());
    return offered;
}

TEST(Completion, OffersEveryCommandAndEveryOptionEachHelpLists)
{
    // An empty folder, so that no file name can turn up among the offers.
    TempDir empty;
    const HostRun help = RunHost({"--help"});
    std::vector<std::string> commands = CommandsIn(help.out);
    std::sort(commands.begin(), commands.end());
    // An exact match: for an empty first word nothing but the commands may be offered.
    EXPECT_EQ(Complete({"targa-host", ""}, empty.path()), commands);
    for (const HelpCase& c : kHelpCases) {
        SCOPED_TRACE(c.part);
        std::vector<std::string> words = {"targa-host"};
        if (!c.command.empty())
            words.push_back(c.command);
        words.push_back("-");
        const std::vector<std::string> offered = Complete(words, empty.path());
        // Checked one way only: the completion may offer more than the help lists, but not less.
        for (const std::string& option : OwnOptions(c.command, RunHost(c.args).out))
            EXPECT_TRUE(std::find(offered.begin(), offered.end(), option) != offered.end())
                << option << " is not offered";
    }
}

TEST(Completion, OffersTheWordsAnOptionTakesAndTheFilesACommandReads)
{
    TempDir dir;
    // The names cover an extension in capitals, a space in a name and a file no command should
    // offer.
    for (const char* name : {"a.tga", "B.PNG", "c photo.pam", "notes.txt"})
        testutil::WriteFileBytes(dir.file(name), {0});
    fs::create_directory(dir.file("folder"));
    // The "=" stands as a word of its own because bash splits the line there by default, so
    // "--from=p" arrives as three words. The "-j" row expects no offers at all, not even files.
    // Folders are offered beside files, as a path may lead through them.
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    } cases[] = {
        {{"targa-host", "convert", "--to", ""}, {"pam", "pgm", "png", "ppm", "tga"}},
        {{"targa-host", "convert", "--from", "=", "p"}, {"pam", "pbm", "pgm", "png", "pnm", "ppm"}},
        {{"targa-host", "convert", "--depth", ""}, {"16", "24", "32"}},
        {{"targa-host", "options", "--mode", ""}, {"gray", "indexed", "rgb"}},
        {{"targa-host", "convert", ""}, {"B.PNG", "a.tga", "c photo.pam", "folder"}},
        {{"targa-host", "info", ""}, {"a.tga", "folder"}},
        {{"targa-host", "batch", "-o", ""}, {"folder"}},
        {{"targa-host", "batch", "-j", ""}, {}},
        {{"targa-host", "batch", "--to", "t"}, {"tga"}},
        {{"targa-host", "help", "b"}, {"batch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(Complete(c.words, dir.path()), c.offered);
    }
}

} // namespace
