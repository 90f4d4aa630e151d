// The temporary file and the segment table behind its data: what is written reads back the same,
// damaged tables are refused, unchanged tables are not written again, and every failure says why.
#include <gtest/gtest.h>
#ifndef _WIN32
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <sys/mount.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/download_manager.h"
#include "download/prefix_digest.h"
#include "download/resume_file.h"
#include "download/segments.h"
#include "download/temp_file.h"
#include "platform/fileio.h"
#include "testing/portable.h"
#include "util/md5.h"

using namespace ns_TRV;
using util::ErrorKind;

namespace {

// A per-test scratch folder whose name joins the process id and the test's name, so parallel runs
// and different tests never share files. It is emptied on creation and removed on destruction.
class Folder {
 public:
  Folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("orq-resume-" + std::to_string(testing_support::ProcessId()) + "-" + info->name());
    // Clears what an earlier, interrupted run of the same test left.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
#ifndef _WIN32
    // The tmpfs is detached first so remove_all meets a plain folder, not a mount point.
    if (tiny_) ::umount2((path_ / "tiny").c_str(), MNT_DETACH);
#endif
    // The error_code overload keeps a failing cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // A 64 KiB file system inside the folder, when the machine lets the test mount one.
  bool MountTiny() {
    std::filesystem::create_directories(path_ / "tiny");
#ifndef _WIN32
    // Mounting needs privileges; without them, or on Windows, tiny_ stays false and the caller
    // skips its no-space case.
    tiny_ = ::mount("tmpfs", (path_ / "tiny").c_str(), "tmpfs", 0, "size=64k") == 0;
#endif
    return tiny_;
  }

 private:
  std::filesystem::path path_;
  bool tiny_ = false;
};

// Reads a whole file as bytes; a missing file gives an empty string.
std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The low n bytes of v, least significant first; Le(2, 3) is 02 00 00, and a negative value gives
// its two's complement bytes.
std::string Le(int64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

// The table as stored after the data: 24 bytes per record (start, length, downloaded, 8 bytes
// each) and then a 4-byte count. The count is a separate argument so a test can state one that
// does not match the records.
std::string Tail(const std::vector<SegmentRecord>& records, int64_t count) {
  std::string out;
  for (const auto& r : records) out += Le(r.start, 8) + Le(r.length, 8) + Le(r.downloaded, 8);
  return out + Le(count, 4);
}

}  // namespace

TEST(TempFileTest, IsCreatedAtItsSizeCutAndMovedToTheTarget) {
  Folder dir;
  TempFile temp(dir / "pkg.exe.~P2S");
  // An old, longer file of the name is replaced by one of exactly the size asked for.
  std::ofstream(dir / "pkg.exe.~P2S") << std::string(5000, 'o');
  // TempFileSize(1000, 6) is the data plus 6 records of 24 bytes plus the 4-byte count: 1148.
  ASSERT_TRUE(temp.Create(TempFileSize(1000, 6)));
  EXPECT_EQ(platform::FileSizeOf(temp.Path()), 1000 + 6 * 24 + 4);
  // Create(0) also cuts an existing file to nothing.
  ASSERT_TRUE(temp.Create(0));
  EXPECT_EQ(platform::FileSizeOf(temp.Path()), 0);

  ASSERT_TRUE(temp.Create(TempFileSize(4, 1)));
  {
    platform::File f;
    ASSERT_TRUE(f.Open(temp.Path(), platform::File::Mode::kReadWrite));
    ASSERT_TRUE(f.WriteAt("data", 4, 0));
  }
  // MoveTo must replace this existing target.
  std::ofstream(dir / "pkg.exe") << "an older package";
  // Cutting to the data's length drops the table, so the target gets only "data".
  ASSERT_TRUE(temp.CutTo(4));
  ASSERT_TRUE(temp.MoveTo(dir / "pkg.exe"));
  EXPECT_EQ(Bytes(dir / "pkg.exe"), "data");
  EXPECT_FALSE(temp.Exists());
  EXPECT_TRUE(temp.Delete());  // not there: nothing to do
}

TEST(TempFileTest, FailuresCarryTheirKindAndLeaveNoFileBehind) {
  Folder dir;
  std::ofstream(dir / "plain") << "x";
  const bool tiny = dir.MountTiny();
  struct Case {
    const char* name;
    std::string path;
    int64_t size;
    ErrorKind kind;
    // CreateCode maps the status to 3 for no path, 1 for a missing or invalid location and 2 for a
    // full disk.
    int code;  // the number the job logs
  } cases[] = {
      {"no path", "", 10, ErrorKind::kInvalid, 3},
      {"missing folder", dir / "none/f.~P2S", 10, ErrorKind::kNotFound, 1},
      {"a file where the folder should be", dir / "plain/f.~P2S", 10, ErrorKind::kNotFound, 1},
      {"a folder of that name", dir / "", 10, ErrorKind::kInvalid, 1},
      {"more than the disk holds", dir / "tiny/f.~P2S", 1 << 20, ErrorKind::kNoSpace, 2},
  };
  for (const Case& c : cases) {
    if (c.kind == ErrorKind::kNoSpace && !tiny) continue;  // no mount on this machine
    TempFile temp(c.path);
    util::Status s = temp.Create(c.size);
    EXPECT_EQ(s.kind(), c.kind) << c.name << ": " << s.Text();
    EXPECT_EQ(TempFile::CreateCode(s), c.code) << c.name;
    EXPECT_FALSE(s.Text().empty()) << c.name;
    // The invalid cases name no file or an existing folder, so only the others are checked for
    // leftovers.
    if (!c.path.empty() && c.kind != ErrorKind::kInvalid) {
      EXPECT_FALSE(temp.Exists()) << c.name;
    }
  }
  // A rename that fails keeps the temporary file where it was.
  TempFile temp(dir / "kept.~P2S");
  ASSERT_TRUE(temp.Create(8));
  // The target folder does not exist, so the rename fails with kNotFound.
  util::Status moved = temp.MoveTo(dir / "none/kept");
  EXPECT_EQ(moved.kind(), ErrorKind::kNotFound) << moved.Text();
  EXPECT_TRUE(temp.Exists());
  // Cutting a file that does not exist reports kNotFound as well.
  EXPECT_EQ(TempFile(dir / "none/x").CutTo(0).kind(), ErrorKind::kNotFound);
}

TEST(ResumeFileTest, TablesReadBackAsWritten) {
  Folder dir;
  // 63 records: the most a table may hold, since a count of 64 is refused.
  std::vector<SegmentRecord> big(63);
  for (int i = 0; i < 63; ++i) big[static_cast<size_t>(i)] = {i * 1000LL, 1000, i * 10LL};
  struct Case {
    int64_t fileSize;
    std::vector<SegmentRecord> table;
  } cases[] = {
      {1000003, PlanSegments(1000003, 6)},
      {1000003, {{0, 166668, 166668}, {166668, 166667, 5}, {333335, 166667, 0}, {500002, 166667, 166667},
                 {666669, 83334, 83334}, {750003, 250000, 1}}},
      {63000, big},
      {int64_t{5} << 32, {{0, int64_t{5} << 32, (int64_t{1} << 32) + 3}}},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    const std::string encoded = ResumeFile::Encode(c.table);
    // Encode must give exactly Tail's byte layout.
    EXPECT_EQ(encoded, Tail(c.table, static_cast<int64_t>(c.table.size())));  // the stored form, byte by byte
    util::Result<std::vector<SegmentRecord>> decoded =
        ResumeFile::Decode(encoded, TempFileSize(c.fileSize, static_cast<int>(c.table.size())), c.fileSize);
    ASSERT_TRUE(decoded) << decoded.Text();
    EXPECT_EQ(*decoded, c.table);

    // Through a real temporary file (sparse: the data is not written).
    TempFile temp(dir / "t.~P2S");
    ASSERT_TRUE(temp.Create(0));
    {
      platform::File f;
      ASSERT_TRUE(f.Open(temp.Path(), platform::File::Mode::kReadWrite));
      // Growing the file by Truncate makes it data plus table long without writing the data.
      ASSERT_TRUE(f.Truncate(TempFileSize(c.fileSize, static_cast<int>(c.table.size()))));
    }
    ResumeFile resume;
    // Attach takes the data size so Write puts the table right after the data.
    resume.Attach(temp.Path(), c.fileSize);
    ASSERT_TRUE(resume.Write(c.table));
    util::Result<std::vector<SegmentRecord>> read = ResumeFile::Read(temp.Path(), c.fileSize);
    ASSERT_TRUE(read) << read.Text();
    EXPECT_EQ(*read, c.table);
  }
}

TEST(ResumeFileTest, DamagedTablesAreRefused) {
  const int64_t size = 1000;
  const std::vector<SegmentRecord> good = {{0, 500, 10}, {500, 500, 0}};
  struct Case {
    const char* name;
    std::string tail;
    int64_t tempSize;
  } cases[] = {
      {"nothing", "", TempFileSize(size, 2)},
      {"no whole count", Le(2, 3), TempFileSize(size, 2)},
      {"count 0", Tail({}, 0), TempFileSize(size, 0)},
      {"count 64", Tail({}, 64), TempFileSize(size, 64)},
      {"negative count", Tail(good, -2), TempFileSize(size, 2)},
      {"file longer than data and table", Tail(good, 2), TempFileSize(size, 2) + 1},
      {"file shorter than data and table", Tail(good, 2), TempFileSize(size, 2) - 24},
      {"count of more records than there are", Tail(good, 3), TempFileSize(size, 3)},
      {"negative start", Tail({{-1, 500, 0}, {500, 500, 0}}, 2), TempFileSize(size, 2)},
      {"more downloaded than the length", Tail({{0, 500, 501}, {500, 500, 0}}, 2), TempFileSize(size, 2)},
      {"a record past the end", Tail({{0, 500, 0}, {600, 500, 0}}, 2), TempFileSize(size, 2)},
      {"lengths adding up to more than the file", Tail({{0, 600, 0}, {400, 600, 0}}, 2), TempFileSize(size, 2)},
      {"an unknown length for a known size", Tail({{0, -1, 0}}, 1), TempFileSize(size, 1)},
  };
  // The rows show the rules Decode keeps. The count must lie between 1 and 63. The file must be
  // exactly data plus 24 bytes per record plus 4. Each record needs a nonnegative start and
  // downloaded no larger than its length, must lie inside the data and not add up past it, and may
  // have length -1 only when the size is unknown.
  for (const Case& c : cases) {
    util::Result<std::vector<SegmentRecord>> t = ResumeFile::Decode(c.tail, c.tempSize, size);
    EXPECT_FALSE(t) << c.name;
    EXPECT_EQ(t.kind(), ErrorKind::kCorrupt) << c.name;
  }
  // The same records with a true count pass, so each failure above comes from its one change.
  EXPECT_TRUE(ResumeFile::Decode(Tail(good, 2), TempFileSize(size, 2), size));
}

TEST(ResumeFileTest, ReadingSaysWhyThereIsNoTable) {
  Folder dir;
  std::ofstream(dir / "short") << "ab";
  std::ofstream(dir / "wrong") << std::string(1000, 'x') + Tail({{0, 500, 10}, {500, 500, 0}}, 3);
  struct Case {
    const char* name;
    std::string path;
    ErrorKind kind;
  } cases[] = {
      {"no file", dir / "none", ErrorKind::kNotFound},
      {"a folder", dir / "", ErrorKind::kInvalid},
      {"two bytes", dir / "short", ErrorKind::kCorrupt},
      {"a count that does not fit the file", dir / "wrong", ErrorKind::kCorrupt},
  };
  for (const Case& c : cases) {
    // "wrong" holds 1000 bytes of data and two records but a count of 3, so its length does not
    // fit that count.
    util::Result<std::vector<SegmentRecord>> t = ResumeFile::Read(c.path, 1000);
    EXPECT_EQ(t.kind(), c.kind) << c.name << ": " << t.Text();
  }
}

TEST(ResumeFileTest, UnchangedTablesAreNotWrittenAgainAndWritesComeWhenDue) {
  Folder dir;
  const int64_t size = 1000;
  TempFile temp(dir / "p.~P2S");
  ASSERT_TRUE(temp.Create(TempFileSize(size, 2)));
  ResumeFile resume;
  std::vector<SegmentRecord> t = {{0, 500, 10}, {500, 500, 0}};
  EXPECT_EQ(resume.Write(t).kind(), ErrorKind::kInvalid);  // not attached yet
  resume.Attach(temp.Path(), size);
  // before and after bracket the write, so its time stamp lies between them.
  const int64_t before = NowMs();
  ASSERT_TRUE(resume.Write(t));
  const int64_t after = NowMs();
  // The same table again is not written: Writes stays 1.
  ASSERT_TRUE(resume.Write(t));
  EXPECT_EQ(resume.Writes(), 1);

  // Not due within a second of the last write: nothing is written.
  EXPECT_FALSE(resume.WriteDue(before + ResumeFile::kWriteEveryMs - 1));
  std::vector<SegmentRecord> moved = {{0, 500, 300}, {500, 500, 40}};
  // WriteIfDue reports success when not due, but writes nothing: the disk still holds t.
  ASSERT_TRUE(resume.WriteIfDue(moved, before + ResumeFile::kWriteEveryMs - 1));
  EXPECT_EQ(resume.Writes(), 1);
  // The table starts right after the size bytes of data.
  EXPECT_EQ(Bytes(temp.Path()).substr(size), ResumeFile::Encode(t));
  // Due a second later: the changed table goes to disk.
  EXPECT_TRUE(resume.WriteDue(after + ResumeFile::kWriteEveryMs));
  ASSERT_TRUE(resume.WriteIfDue(moved, after + ResumeFile::kWriteEveryMs));
  EXPECT_EQ(resume.Writes(), 2);
  EXPECT_EQ(Bytes(temp.Path()).substr(size), ResumeFile::Encode(moved));
  util::Result<std::vector<SegmentRecord>> read = ResumeFile::Read(temp.Path(), size);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, moved);

  // A file that went away: the write fails and says so; the next one tries again.
  ASSERT_TRUE(temp.Delete());
  // Detaching and attaching again starts from a fresh state for the same path.
  resume.Detach();
  resume.Attach(temp.Path(), size);
  util::Status lost = resume.Write(t);
  EXPECT_EQ(lost.kind(), ErrorKind::kNotFound) << lost.Text();
  ASSERT_TRUE(temp.Create(TempFileSize(size, 2)));
  // t differs from the last table written (moved), so this write goes to disk once the file exists
  // again.
  ASSERT_TRUE(resume.Write(t));
}

#ifndef _WIN32
// The digest's state file ("<temp>.md5") of an earlier run is taken up as it was always written: the
// magic "ORQMD5S1", the state's size, the file's size and the bytes digested, then OpenSSL's MD5 state.
TEST(DigestStateTest, AStateFileOfAnEarlierRunIsTakenUp) {
  Folder dir;
  std::string data(3 << 20, '\0');
  // A varying byte pattern over 3 MiB, so the digest depends on every position.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 9);
  const std::string path = dir / "pkg.exe.~P2S", statePath = path + ".md5";
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  const int64_t size = static_cast<int64_t>(data.size()), done = 1 << 20;
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, data.data(), static_cast<size_t>(done));
  // The header is 28 bytes: the 8-byte magic, a 4-byte state size, the 8-byte file size and the
  // 8-byte count digested, each in the machine's own byte order, followed by the raw MD5_CTX.
  const uint32_t stateSize = sizeof ctx;
  std::string state = "ORQMD5S1";
  state.append(reinterpret_cast<const char*>(&stateSize), 4);
  state.append(reinterpret_cast<const char*>(&size), 8);
  state.append(reinterpret_cast<const char*>(&done), 8);
  state.append(reinterpret_cast<const char*>(&ctx), sizeof ctx);
  EXPECT_EQ(PrefixDigest::EncodeState(size, done, std::string(reinterpret_cast<const char*>(&ctx), sizeof ctx)), state);
  std::ofstream(statePath, std::ios::binary) << state;

  PrefixDigest d;
  // The callback gives how many bytes of the file are ready, here all of them. The digest resumes
  // from the state file and hashes only what follows byte 1 MiB.
  d.Follow(path, size, [&] { return size; }, statePath);
  EXPECT_EQ(d.Resumed(), done);
  util::Result<std::string> hex = d.Finish(path, nullptr, nullptr);
  ASSERT_TRUE(hex) << hex.Text();
  // The resumed digest must equal the MD5 of the whole data computed in one pass.
  EXPECT_EQ(*hex, util::MD5String(data));

  // States that do not belong to the file are not taken up.
  struct Case {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"another file size", PrefixDigest::EncodeState(size + 1, done, state.substr(28))},
      {"further than the file", PrefixDigest::EncodeState(size, size + 1, state.substr(28))},
      {"a state of another size", PrefixDigest::EncodeState(size, done, state.substr(29))},
      {"another magic", "ORQMD5S2" + state.substr(8)},
      {"cut short", state.substr(0, state.size() - 1)},
  };
  // state.substr(28) is the raw context after the header, and substr(29) is one byte short of it.
  // Each row changes one thing: the file size, a count past the file, the state's length, the
  // magic or the total length.
  for (const Case& c : refused) {
    int64_t at = -1;
    std::string st;
    EXPECT_FALSE(PrefixDigest::DecodeState(c.bytes, size, at, st)) << c.name;
  }
  int64_t at = -1;
  std::string st;
  // The untouched state decodes and gives back the count digested.
  EXPECT_TRUE(PrefixDigest::DecodeState(state, size, at, st));
  EXPECT_EQ(at, done);
}
#endif  // _WIN32
