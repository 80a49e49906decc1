// The INI layer: lookups by table, edits checked on the exact bytes written
// back, in each of the three encodings.
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace palvor::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh mkdtemp folder with setting.ini as its file. TearDown removes the whole
// folder, extra files included.
class IniTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/palvor-ini.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/setting.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary streams keep the bytes exact, so CR LF pairs and byte-order marks are neither added nor
  // lost.
  void Put(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::string Bytes() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // "<def>" is a default that no value in these files has, so a lookup that fell back to the
  // default is plain to see.
  std::string Get(std::string_view sec, std::string_view key) const {
    return ProfileGetString(path_, sec, key, "<def>");
  }

  std::string dir_, path_;
};

// Builds a UTF-16 little-endian image: the FF FE mark, then each code unit low byte first. For
// example, u"A" gives FF FE 41 00.
static std::string Utf16Le(std::u16string_view s) {
  std::string out = "\xFF\xFE";
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST_F(IniTest, LookupRules) {
  Put("; comment=no\n"
      "top=outside\n"
      "[Setting]\n"
      "  Language  =  English  \n"
      "language=Second\n"
      "Empty=\n"
      "noequals\n"
      "[ String ]\n"
      "IDS_X=a = b\n"
      "[setting]\n"
      "Language=ThirdSection\n"
      "Later=only in the second section\n");
  const struct {
    const char* sec;
    const char* key;
    const char* want;
  } cases[] = {
      {"Setting", "Language", "English"},   // trimmed, first key wins
      {"SETTING", "LANGUAGE", "English"},   // case-insensitive
      {"Setting", "Empty", ""},             // present but empty is not the default
      {"Setting", "Missing", "<def>"},
      {"Setting", "noequals", "<def>"},
      {"Setting", "; comment", "<def>"},
      {"Setting", "top", "<def>"},          // keys before any section belong to none
      {"String", "IDS_X", "a = b"},         // section name trimmed, value after the first '='
      {"Nowhere", "Language", "<def>"},
      {"Setting", "Later", "<def>"},        // the first matching section only
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.sec, c.key), c.want) << c.sec << "/" << c.key;
  // A missing file gives the caller's default rather than failing.
  EXPECT_EQ(ProfileGetString(dir_ + "/none.ini", "Setting", "Language", "English"), "English");
}

TEST_F(IniTest, LongValuesComeBackWhole) {
  const std::string longv(5000, 'x');
  Put("[S]\nK=" + longv + "\n");
  // A 5000-byte value must come back whole, not cut short.
  EXPECT_EQ(Get("S", "K"), longv);
}

// Each case checks the exact bytes written back as well as a lookup. The first case shows that
// only the text after '=' is replaced: the key keeps its spelling and the spaces before '='.
TEST_F(IniTest, EditsInPlaceKeepingEverythingElse) {
  const struct {
    const char* name;
    std::string before;
    const char* sec;
    const char* key;
    std::string after;
  } cases[] = {
      {"value replaced, spelling and comments kept", "; top\n[Setting]\nlanguage = Chinese\n; c\nPrintMode=Photo\n",
       "SETTING", "Language", "; top\n[Setting]\nlanguage =English\n; c\nPrintMode=Photo\n"},
      {"CRLF kept", "[Setting]\r\nLanguage=Chinese\r\nX=1\r\n", "Setting", "Language",
       "[Setting]\r\nLanguage=English\r\nX=1\r\n"},
      {"new key after the last line of its section", "[Setting]\nA=1\n\n[Other]\nB=2\n", "setting", "Language",
       "[Setting]\nA=1\nLanguage=English\n\n[Other]\nB=2\n"},
      {"new section at the end, missing last newline added", "[Other]\r\nB=2", "Setting", "Language",
       "[Other]\r\nB=2\r\n[Setting]\r\nLanguage=English\r\n"},
      {"first of two sections edited", "[S]\nK=1\n[S]\nK=2\n", "s", "k", "[S]\nK=English\n[S]\nK=2\n"},
      {"UTF-8 mark kept", "\xEF\xBB\xBF[Setting]\nLanguage=x\n", "Setting", "Language",
       "\xEF\xBB\xBF[Setting]\nLanguage=English\n"},
  };
  for (const auto& c : cases) {
    // All cases share path_, and Put overwrites the file, so no case sees an earlier one's edits.
    Put(c.before);
    ASSERT_TRUE(ProfileWriteString(path_, c.sec, c.key, "English")) << c.name;
    EXPECT_EQ(Bytes(), c.after) << c.name;
    EXPECT_EQ(Get(c.sec, c.key), "English") << c.name;
  }
}

TEST_F(IniTest, CreatesMissingFile) {
  ASSERT_TRUE(ProfileWriteString(path_, "Setting", "Language", "English"));
  ASSERT_TRUE(ProfileWriteString(path_, "Setting", "PrintMode", "Photo"));
  // A new file gets LF line ends and no byte-order mark, and the second key goes after the first
  // in the same section.
  EXPECT_EQ(Bytes(), "[Setting]\nLanguage=English\nPrintMode=Photo\n");
  // Nothing but the file itself is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Lookups return UTF-8, as the comparisons with UTF-8 literals show, while writes keep the file
// UTF-16LE with its mark and CR LF line ends.
TEST_F(IniTest, Utf16LittleEndianReadAndWrittenBack) {
  Put(Utf16Le(u"[Setting]\r\nLanguage=中文\r\n[String]\r\nIDS_A=你好\r\n"));
  EXPECT_EQ(Get("Setting", "Language"), "中文");
  EXPECT_EQ(Get("string", "ids_a"), "你好");
  ASSERT_TRUE(ProfileWriteString(path_, "Setting", "Language", "English"));
  ASSERT_TRUE(ProfileWriteString(path_, "New", "K", "值"));
  EXPECT_EQ(Bytes(), Utf16Le(u"[Setting]\r\nLanguage=English\r\n[String]\r\nIDS_A=你好\r\n[New]\r\nK=值\r\n"));
}

// A missing parent folder and a directory in the file's place both give false, and the directory
// is left where it was.
TEST_F(IniTest, WriteFailuresAreReported) {
  EXPECT_FALSE(ProfileWriteString(dir_ + "/no/such/dir/x.ini", "S", "K", "v"));
  fs::create_directory(dir_ + "/folder.ini");
  EXPECT_FALSE(ProfileWriteString(dir_ + "/folder.ini", "S", "K", "v"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/folder.ini"));
}

TEST(Utf, MalformedBytesBecomeReplacement) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  // E4 B8 is two bytes of a three-byte sequence, and each gives its own U+FFFD. The overlong C0 AF
  // likewise gives two.
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");       // cut sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");       // overlong
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");  // surrogate pair
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A lone high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace palvor::platform
