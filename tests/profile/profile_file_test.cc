/*
 * Tests the profile file functions, the snapshot reader, AppendFile and MoveFileAside against real
 * files, each test in a fresh temporary directory. Files are written with plain streams. The test
 * then calls the functions and checks the exact bytes, the inode, the mode and any leftover files.
 * Harder cases put a child process under a file size limit, kill a child rewriting a large file at
 * a random moment, and run threads writing different keys at once. Together they check that a
 * write either replaces the whole file or leaves the old one, with no temporary file left behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/append_file.h"
#include "platform/ini_text.h"
#include "platform/profile.h"
#include "platform/profile_file.h"

namespace vormel {
namespace {

namespace fs = std::filesystem;

// Binary mode returns CRLF bytes unchanged, so expectations can compare line endings exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next call; trunc lets shorter text replace longer.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Get(const std::string& path, const char* section, const char* key,
                const char* defaultText = "?", std::size_t size = 256) {
  // The buffer is one byte larger than size and filled with '#'. Only the returned length is kept,
  // so the NUL the call writes is never part of the result.
  std::vector<char> buffer(size + 1, '#');
  const std::size_t length =
      GetProfileString(section, key, defaultText, buffer.data(), size, path.c_str());
  return std::string(buffer.data(), length);
}

// The key-less read as the loader walks it: names up to the first empty one.
std::vector<std::string> Keys(const std::string& path, const char* section) {
  // A null key asks for the key list: each name ends with a NUL and the list ends with one more.
  // The loop steps past each name and its NUL and stops at the empty name, so "a\0b\0\0" gives
  // {"a", "b"}.
  char buffer[8192];
  GetProfileString(section, nullptr, "", buffer, sizeof buffer, path.c_str());
  std::vector<std::string> names;
  for (const char* cursor = buffer; *cursor != '\0'; cursor += names.back().size() + 1) {
    names.emplace_back(cursor);
  }
  return names;
}

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, hence the mutable string; each test gets a directory
    // of its own.
    std::string pattern = (fs::temp_directory_path() / "vormel-profile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/vormel.ini";
  }
  void TearDown() override {
    // Restores write permission, which the read-only directory test removes; without it remove_all
    // could not delete the entries inside.
    chmod(dir_.c_str(), 0755);
    fs::remove_all(dir_);
  }
  // Everything in the directory besides the settings file: leftovers of a replacement.
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    // An empty result means no write left a temporary file behind. The settings file is the only
    // name left out.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path() != path_) strays.push_back(entry.path().filename().string());
    }
    return strays;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ProfileFileTest, CreatesFileAndSections) {
  EXPECT_EQ(Get(path_, "counter", "a"), "?");
  // With no file yet, the first write creates it with CRLF endings and a new section header.
  ASSERT_TRUE(WriteProfileString("counter", "a", "1", path_.c_str()));
  EXPECT_EQ(ReadFile(path_), "[counter]\r\na=1\r\n");
  ASSERT_TRUE(WriteProfileString("desc", "a", "x,2024/01/02", path_.c_str()));
  // Section names match ignoring case, so this adds b under the existing [counter] header instead
  // of a new one.
  ASSERT_TRUE(WriteProfileString("COUNTER", "b", "2", path_.c_str()));
  EXPECT_EQ(ReadFile(path_), "[counter]\r\na=1\r\nb=2\r\n[desc]\r\na=x,2024/01/02\r\n");
  EXPECT_EQ(Get(path_, "Counter", "b"), "2");
  EXPECT_EQ(Keys(path_, "counter"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Strays().empty());
}

TEST_F(ProfileFileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(Get(path_, "global", "bin", "cgi-bin"), "cgi-bin");
  // Size 4 holds three characters and the closing NUL, so "cgi-bin" comes back as "cgi".
  EXPECT_EQ(Get(path_, "global", "bin", "cgi-bin", 4), "cgi");
  char buffer[4] = {'#', '#', '#', '#'};
  // An empty key list is two NULs; the bytes after them keep their '#' fill.
  EXPECT_EQ(GetProfileString("counter", nullptr, "", buffer, sizeof buffer, path_.c_str()), 0u);
  EXPECT_EQ(std::string(buffer, 4), std::string("\0\0##", 4));
  // Size 0 writes nothing, so the buffer still shows the previous call's bytes.
  EXPECT_EQ(GetProfileString("counter", "a", "x", buffer, 0, path_.c_str()), 0u);
  EXPECT_EQ(std::string(buffer, 4), std::string("\0\0##", 4));
}

TEST_F(ProfileFileTest, RemovingWhatIsMissingChangesNothing) {
  // Removing from a missing file reports success and does not create the file.
  EXPECT_TRUE(WriteProfileString("counter", "a", nullptr, path_.c_str()));
  EXPECT_FALSE(fs::exists(path_));

  const std::string text = "; keep\n[counter]\nb=1\n";
  WriteFile(path_, text);
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  EXPECT_TRUE(WriteProfileString("counter", "a", nullptr, path_.c_str()));
  EXPECT_TRUE(WriteProfileString("desc", "b", nullptr, path_.c_str()));
  struct stat after;
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // Writes replace the file as a whole, so a kept inode shows nothing was written at all.
  EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten
  EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(ProfileFileTest, RefusesLineBreaksThatWouldInjectSettings) {
  WriteFile(path_, "[global]\npass=secret\n");
  EXPECT_FALSE(WriteProfileString("desc", "a", "x\n[global]\npass=1", path_.c_str()));
  EXPECT_FALSE(WriteProfileString("desc", "a=b", "1", path_.c_str()));
  const ProfileChange batch[] = {{"ok", "1"}, {"bad\r\nkey", "2"}};
  // One bad key refuses the whole batch, including the valid "ok" change before it.
  EXPECT_FALSE(WriteProfileStrings("desc", batch, path_.c_str()));
  EXPECT_EQ(ReadFile(path_), "[global]\npass=secret\n");  // nothing of the batch applied
}

TEST_F(ProfileFileTest, BatchGivesTheFileOfOneWritePerChange) {
  const std::string start =
      "; settings\n[global]\npass=x\n\n[counter]\n# hits\nFoo = 1\nfoo=2\nold=9\n\n[desc]\nFoo=a\n";
  // Applied in order: old is removed and then set again, so it lands after the last key. new ends
  // as 5, and gone is missing and changes nothing. Foo keeps its text before '=', giving "Foo
  // =10".
  const ProfileChange changes[] = {
      {"Foo", "10"}, {"new", "0"},      {"old", nullptr}, {"foo", "20"},
      {"new", "5"},  {"gone", nullptr}, {"old", "3"},
  };
  const std::string single = dir_ + "/single.ini";
  WriteFile(single, start);
  WriteFile(path_, start);
  for (const ProfileChange& change : changes) {
    ASSERT_TRUE(WriteProfileString("counter", change.key, change.value, single.c_str()));
  }
  ASSERT_TRUE(WriteProfileStrings("counter", changes, path_.c_str()));
  EXPECT_EQ(ReadFile(path_), ReadFile(single));
  EXPECT_EQ(ReadFile(path_),
            "; settings\n[global]\npass=x\n\n[counter]\n# hits\nFoo =10\nfoo=20\nnew=5\nold=3\n"
            "\n[desc]\nFoo=a\n");
}

TEST_F(ProfileFileTest, SeveralSectionsInOneReplacement) {
  WriteFile(path_, "[global]\npass=secret\n[counter]\na=1\n");
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  // The newline in the second value refuses the batch, so the valid change to counter is not
  // applied either.
  const SectionChange refused[] = {{"counter", "b", "2"}, {"desc", "b", "x\n[global]"}};
  EXPECT_FALSE(WriteProfileSections(refused, path_.c_str()));
  EXPECT_EQ(ReadFile(path_), "[global]\npass=secret\n[counter]\na=1\n");

  const SectionChange changes[] = {
      {"counter", "a", "7"}, {"counter", "b", "2"}, {"desc", "b", "Beta,2026/01/02"}};
  ASSERT_TRUE(WriteProfileSections(changes, path_.c_str()));
  EXPECT_EQ(ReadFile(path_),
            "[global]\npass=secret\n[counter]\na=7\nb=2\n[desc]\nb=Beta,2026/01/02\n");
  struct stat after;
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // A new inode shows the file was replaced, not edited in place.
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced as a whole, once";
}

TEST_F(ProfileFileTest, HandEditIsSeenByTheNextRead) {
  WriteFile(path_, "[counter]\na=111\n");
  EXPECT_EQ(Get(path_, "counter", "a"), "111");
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);

  // Same inode, same size: only the times tell.
  WriteFile(path_, "[counter]\na=222\n");
  // The rewrite kept the inode and size, so the modification time is moved 5 seconds forward to
  // make it differ from the first read.
  const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, before.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  struct stat edited;
  ASSERT_EQ(stat(path_.c_str(), &edited), 0);
  ASSERT_EQ(edited.st_ino, before.st_ino);
  ASSERT_EQ(edited.st_size, before.st_size);
  EXPECT_EQ(Get(path_, "counter", "a"), "222");

  // An editor that saves by renaming gives a new inode.
  const std::string saved = dir_ + "/saved";
  WriteFile(saved, "[counter]\na=333\n");
  // rename gives the path a new inode with the same size range.
  ASSERT_EQ(rename(saved.c_str(), path_.c_str()), 0);
  EXPECT_EQ(Get(path_, "counter", "a"), "333");

  // A write after the edit starts from the edited file.
  ASSERT_TRUE(WriteProfileString("counter", "b", "1", path_.c_str()));
  // The appended key follows the renamed file's text, not the earlier 222 version.
  EXPECT_EQ(ReadFile(path_), "[counter]\na=333\nb=1\n");

  fs::remove(path_);
  // Once the file is removed, reads fall back to the default again.
  EXPECT_EQ(Get(path_, "counter", "a"), "?");
}

// A snapshot answers from the version it was made on, whatever is written or removed later,
// and answers exactly as the plain read of that version did.
TEST_F(ProfileFileTest, SnapshotKeepsItsVersion) {
  WriteFile(path_, "[counter]\na=1\nb=2\n[desc]\na=first,2024/01/02\n");
  const ProfileSnapshot before(path_.c_str());
  const ProfileSnapshot missing((dir_ + "/absent.ini").c_str());

  ASSERT_TRUE(WriteProfileString("counter", "a", "10", path_.c_str()));
  ASSERT_TRUE(WriteProfileString("counter", "b", nullptr, path_.c_str()));
  ASSERT_TRUE(WriteProfileString("desc", "a", "second,2024/01/03", path_.c_str()));
  const ProfileSnapshot after(path_.c_str());
  fs::remove(path_);

  struct Case {
    const ProfileSnapshot* snapshot;
    const char* section;
    const char* key;
    std::size_t size;
    std::string expected;
  };
  // Size 6 gives "first": five characters and the NUL. A missing file's key list is the default
  // text and its NUL, so it reads "?\0". A null section gives the default.
  const Case cases[] = {
      {&before, "counter", "a", 256, "1"},
      {&before, "COUNTER", "b", 256, "2"},
      {&before, "desc", "a", 256, "first,2024/01/02"},
      {&before, "desc", "a", 6, "first"},
      {&before, "counter", nullptr, 256, std::string("a\0b\0", 4)},
      {&after, "counter", "a", 256, "10"},
      {&after, "counter", "b", 256, "?"},
      {&after, "desc", "a", 256, "second,2024/01/03"},
      {&after, "counter", nullptr, 256, std::string("a\0", 2)},
      {&missing, "counter", "a", 256, "?"},
      {&missing, "counter", nullptr, 256, std::string("?\0", 2)},
      {&before, nullptr, "a", 256, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.section ? c.section : "(null)") << "/"
                                    << (c.key ? c.key : "(keys)") << " size " << c.size);
    std::vector<char> buffer(c.size + 1, '#');
    const std::size_t length = c.snapshot->GetString(c.section, c.key, "?", buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.data(), length), c.expected);
    // The byte at the returned length is NUL in every case. For "a\0b\0" that is the list's
    // closing NUL at index 4.
    EXPECT_EQ(buffer[length], '\0');
  }
}

TEST_F(ProfileFileTest, KeepsTheModeOfTheReplacedFile) {
  WriteFile(path_, "[global]\npass=secret\n");
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  ASSERT_TRUE(WriteProfileString("counter", "a", "1", path_.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask keeps permission and special bits only; the replacement must carry over the
  // owner-only 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ProfileFileTest, UnwritableDirectoryLeavesTheOldFile) {
  // Root ignores the directory's write permission, so the write would not fail.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  const std::string text = "[counter]\na=1\n";
  WriteFile(path_, text);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  // The directory is read-only, so no replacement can be created and the old text stays readable.
  EXPECT_FALSE(WriteProfileString("counter", "a", "2", path_.c_str()));
  EXPECT_EQ(ReadFile(path_), text);
  EXPECT_EQ(Get(path_, "counter", "a"), "1");
}

// A full disk, as the file size limit makes it for root too: the write of the temporary file
// fails halfway. Run in a child so the limit does not reach the rest of the tests.
TEST_F(ProfileFileTest, FullDiskLeavesTheOldFileAndNoTemporary) {
  const std::string text = "; keep\n[counter]\na=1\n";
  WriteFile(path_, text);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, going past the limit makes the write fail with an error instead of
    // killing the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(20000, 'x');
    // The 20000-byte value cannot fit under the 4096-byte limit. Exit 0 means the write reported
    // failure, as expected. _exit skips the test framework's exit handlers in the forked copy.
    _exit(WriteProfileString("counter", "a", big.c_str(), path_.c_str()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
  EXPECT_EQ(ReadFile(path_), text);
  EXPECT_TRUE(Strays().empty());
}

std::string KeyName(int i) {
  char name[16];
  // Four-digit names (k0000 to k0999) give one fixed text for each version.
  std::snprintf(name, sizeof name, "k%04d", i);
  return name;
}

// Version v of a large file: every one of 1000 keys holds v, padded so the file is ~70 KB.
std::string VersionValue(int version) {
  return std::to_string(version) + "-" + std::string(50, 'p');
}
std::string VersionText(int version) {
  std::string text = "; written by the crash test\r\n[counter]\r\n";
  for (int i = 0; i < 1000; ++i) text += KeyName(i) + "=" + VersionValue(version) + "\r\n";
  return text;
}

[[noreturn]] void RewriteForever(const std::string& path) {
  char current[64];
  // Starts from the version on disk plus one, so versions only rise across rounds and the parent
  // can wait for a newer one.
  GetProfileString("counter", KeyName(0).c_str(), "0", current, sizeof current, path.c_str());
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(KeyName(i));
  for (int version = std::atoi(current) + 1;; ++version) {
    const std::string value = VersionValue(version);
    std::vector<ProfileChange> changes;
    for (const std::string& key : keys) changes.push_back({key.c_str(), value.c_str()});
    // A failed write exits with status 2, which the parent's signal check then reports.
    if (!WriteProfileStrings("counter", changes, path.c_str())) _exit(2);
  }
}

TEST_F(ProfileFileTest, KilledWriterNeverLeavesATornFile) {
  WriteFile(path_, VersionText(0));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // One rewrite takes from a few ms (release) to ~200 ms (sanitizers); kill anywhere in it.
  std::uniform_int_distribution<int> delayUs(0, 300000);
  std::set<int> versionsSeen;
  // Reads the version from k0000, or -1 when the key is absent.
  auto versionOnDisk = [this] {
    const IniDocument document = IniDocument::Parse(ReadFile(path_));
    const auto first = document.Find("counter", KeyName(0));
    return first ? std::atoi(std::string(*first).c_str()) : -1;
  };
  for (int round = 0; round < 20; ++round) {
    const int before = versionOnDisk();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RewriteForever(path_);
    // The kill falls after at least one whole rewrite, however slow the machine, and then
    // anywhere in the rewrites that follow.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the child has finished at least one rewrite, for up to 30 seconds.
    while (versionOnDisk() <= before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    // The random delay places the kill anywhere inside a later rewrite; the seed is traced so a
    // failing round can be repeated.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

    const std::string text = ReadFile(path_);
    const IniDocument document = IniDocument::Parse(text);
    const auto first = document.Find("counter", KeyName(0));
    ASSERT_TRUE(first.has_value()) << "round " << round;
    const int version = std::atoi(std::string(*first).c_str());
    // The whole text must equal one complete version, so a truncated file or a mix of two versions
    // fails.
    ASSERT_EQ(text, VersionText(version)) << "round " << round;
    versionsSeen.insert(version);
  }
  // Every round's writer got through at least one version before it was killed.
  EXPECT_EQ(versionsSeen.size(), 20u);
}

TEST_F(ProfileFileTest, ConcurrentWritersKeepEveryKey) {
  // Each thread writes only its own 100 keys... rather, its own 25 keys, so each key ends with its
  // last round's value, 3000 + k.
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  constexpr int kRounds = 4;
  WriteFile(path_, "; shared\n[counter]\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kKeys; ++k) {
          const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
          const std::string value = std::to_string(round * 1000 + k);
          EXPECT_TRUE(WriteProfileString("counter", key.c_str(), value.c_str(), path_.c_str()));
        }
      }
    });
  }
  // Reads run during the replacements; their results are not checked, only that the writers are
  // unaffected.
  std::thread reader([this] {
    for (int i = 0; i < 200; ++i) Get(path_, "counter", "t0k0");
  });
  for (std::thread& thread : threads) thread.join();
  reader.join();

  const IniDocument document = IniDocument::Parse(ReadFile(path_));
  // Exactly 100 keys: if two writers replaced the file from the same old text, one thread's new
  // keys would be missing.
  EXPECT_EQ(document.Keys("counter").size(), static_cast<std::size_t>(kThreads * kKeys));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
      const std::string last = std::to_string((kRounds - 1) * 1000 + k);
      EXPECT_EQ(document.Find("counter", key), last) << key;
      // Checks each value through a fresh parse and through the read function alike.
      EXPECT_EQ(Get(path_, "counter", key.c_str()), last) << key;
    }
  }
  EXPECT_TRUE(Strays().empty());
}

// The journal file: appends land at its end, a cut takes them back, a reopened file continues
// where it ended; a file that cannot be created is refused.
TEST_F(ProfileFileTest, AppendFileAppendsCutsBackAndReopens) {
  const std::string journal = dir_ + "/vormel.history";
  {
    AppendFile file;
    ASSERT_TRUE(file.Open(journal));
    // A new journal starts at size 0; size() then counts appended bytes.
    EXPECT_EQ(file.size(), 0);
    ASSERT_TRUE(file.Append("abc"));
    ASSERT_TRUE(file.Append("def"));
    EXPECT_EQ(file.size(), 6);
    EXPECT_EQ(ReadFile(journal), "abcdef");
    // Truncate cuts back to the given size, and the next append lands right after it.
    ASSERT_TRUE(file.Truncate(3));
    EXPECT_EQ(ReadFile(journal), "abc");
    ASSERT_TRUE(file.Append("X"));
    EXPECT_EQ(ReadFile(journal), "abcX");
  }
  AppendFile again;
  ASSERT_TRUE(again.Open(journal));
  // Reopening takes the size from the file's end, 4, so appends continue there.
  EXPECT_EQ(again.size(), 4);
  ASSERT_TRUE(again.Append("yz"));
  EXPECT_EQ(ReadFile(journal), "abcXyz");
  again.Close();
  EXPECT_FALSE(again.IsOpen());
  // After Close an append fails instead of reopening the file.
  EXPECT_FALSE(again.Append("lost"));

  AppendFile missing;
  EXPECT_FALSE(missing.Open(dir_ + "/no/such/dir/file"));
  EXPECT_FALSE(missing.IsOpen());
}

// Moving a file aside never replaces another: an earlier file moved aside keeps its bytes.
TEST_F(ProfileFileTest, MoveFileAsideNeverReplaces) {
  const std::string from = dir_ + "/a";
  const std::string taken = dir_ + "/b";
  WriteFile(from, "first");
  WriteFile(taken, "earlier");
  // The target already exists, so the move is refused and both files keep their bytes.
  EXPECT_FALSE(MoveFileAside(from, taken));
  EXPECT_EQ(ReadFile(from), "first");
  EXPECT_EQ(ReadFile(taken), "earlier");
  ASSERT_TRUE(MoveFileAside(from, dir_ + "/c"));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(ReadFile(dir_ + "/c"), "first");
}

}  // namespace
}  // namespace vormel
