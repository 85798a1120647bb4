// SPDX-License-Identifier: MIT
// The file layer's contract: exact reads and writes (a short count raises), exclusive creation
// that truncates, shared read-only opening, relative moves past the end, 64-bit length and
// position, errors that name the full path, and a descriptor that is always closed.
#include "descriptors.h"
#include "tonvale/platform/filestream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace tonvale;
using Mode = TFileStream::TMode;

namespace {

// Exercises the file stream and the file replacement against real files in a temporary folder made
// for the test and removed after it. Expected contents are written and read back through the
// standard library, so a fault in the stream cannot hide itself. Folder listings and descriptor
// counts show whether a failure left anything behind. Several tests change state of the whole
// process, such as the umask, a signal's handling or a resource limit, and must put it back before
// later code relies on it.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* Base = std::getenv("TMPDIR");
    std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/tonvale-fs-XXXXXX";
    // mkdtemp replaces the X letters in place, so Pattern holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    Dir = Pattern;
  }
  void TearDown() override {
    // With an error code the removal reports failure without throwing out of the teardown.
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  std::string P(const std::string& Name) const { return Dir + "/" + Name; }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before Put returns.
  void Put(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }
  std::string Get(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
  }
  // Every name in the folder, hidden ones included, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> Out;
    for (const auto& E : std::filesystem::directory_iterator(Dir)) Out.push_back(E.path().filename().string());
    std::sort(Out.begin(), Out.end());
    return Out;
  }
  static mode_t Bits(const std::string& Path) {
    struct stat St{};
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A path that
    // cannot be examined gives 0, which matches none of the modes tested.
    return stat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
  }
  static size_t Descriptors() { return test::OpenDescriptorCount(); }
  std::string Dir;
};

TEST_F(FileStreamTest, WritesThenReadsExactly) {
  {
    TFileStream S(P("a"), Mode::Create);
    S.WriteBuffer("hello, ", 7);
    S.WriteBuffer("world", 5);
    EXPECT_EQ(S.Position(), 12);
    EXPECT_EQ(S.Size(), 12);
    // A null pointer is accepted when the count is zero, and the position stays.
    S.WriteBuffer(nullptr, 0);
    EXPECT_EQ(S.Position(), 12);
  }
  // The block above had to end first: a created file is held exclusively, and opening it again
  // would be refused.
  TFileStream S(P("a"), Mode::OpenRead);
  EXPECT_EQ(S.FileName(), P("a"));
  char Buf[12];
  S.ReadBuffer(Buf, 7);
  S.ReadBuffer(Buf + 7, 5);
  EXPECT_EQ(std::string(Buf, 12), "hello, world");
  EXPECT_EQ(S.Position(), 12);
}

TEST_F(FileStreamTest, ShortReadRaisesAndCountsWhatItGot) {
  Put(P("a"), "0123456789");
  TFileStream S(P("a"), Mode::OpenRead);
  char Buf[16];
  S.ReadBuffer(Buf, 4);
  try {
    // Four of ten bytes are read, so six remain for a request of seven. Those six still land in
    // the buffer and move the position to 10 before the error is raised.
    S.ReadBuffer(Buf, 7);
    FAIL() << "read past the end";
  } catch (const EReadStreamError& E) {
    EXPECT_STREQ(E.what(), "Stream read error");
  }
  EXPECT_EQ(S.Position(), 10);
  EXPECT_EQ(std::string(Buf, 6), "456789");
  EXPECT_THROW(S.ReadBuffer(Buf, 1), EReadStreamError);
  S.ReadBuffer(Buf, 0);  // nothing asked, nothing raised
}

TEST_F(FileStreamTest, ReadingAStreamOpenedForCreateWorks) {
  TFileStream S(P("a"), Mode::Create);
  S.WriteBuffer("abcdef", 6);
  // The move counts from the current position: 6 less 4 is 2, where "cdef" starts.
  S.Seek(-4);
  char Buf[4];
  S.ReadBuffer(Buf, 4);
  EXPECT_EQ(std::string(Buf, 4), "cdef");
}

TEST_F(FileStreamTest, WritingAReadOnlyStreamRaises) {
  Put(P("a"), "x");
  TFileStream S(P("a"), Mode::OpenRead);
  try {
    S.WriteBuffer("y", 1);
    FAIL();
  } catch (const EWriteStreamError& E) {
    EXPECT_STREQ(E.what(), "Stream write error");
  }
  EXPECT_EQ(Get(P("a")), "x");
}

TEST_F(FileStreamTest, ShortWriteRaisesAfterWritingWhatFits) {
  struct sigaction Ignore {}, Old{};
  // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
  // write report the failure instead.
  Ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &Ignore, &Old), 0);
  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
  bool Raised = false;
  int64_t Position = 0;
  {
    TFileStream S(P("a"), Mode::Create);
    rlimit Small = Saved;
    // Lowering only the soft limit allows it to be raised again without privileges. Five of the
    // ten bytes fit.
    Small.rlim_cur = 5;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    try {
      S.WriteBuffer("0123456789", 10);
    } catch (const EWriteStreamError&) {
      Raised = true;
    }
    // The results are kept in variables and checked after the limit is lifted, since it applies to
    // all files the process writes, a redirected test log included.
    Position = S.Position();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Saved), 0);
  }
  sigaction(SIGXFSZ, &Old, nullptr);
  EXPECT_TRUE(Raised);
  EXPECT_EQ(Position, 5);
  EXPECT_EQ(Get(P("a")), "01234");
}

// Opened twice (read and write, then write only), a FIFO would give a reader that came in between
// the end of the stream before any data, and the second open would then wait for ever.
TEST_F(FileStreamTest, CreateOpensAFifoOnceForWritingOnly) {
  const std::string Fifo = P("fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  // Non-blocking, so the loop in Events ends when the queue is empty instead of waiting for
  // another event.
  const int Watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(Watch, 0);
  ASSERT_GE(inotify_add_watch(Watch, Fifo.c_str(), IN_OPEN | IN_CLOSE), 0);
  // The masks of the events since the last call, in order.
  auto Events = [Watch] {
    std::vector<uint32_t> Masks;
    alignas(inotify_event) char Buffer[4096];
    for (ssize_t N; (N = read(Watch, Buffer, sizeof Buffer)) > 0;) {
      // Records vary in length: a fixed header followed by len bytes of name. The step has to add
      // both to reach the next one.
      for (char* E = Buffer; E < Buffer + N; E += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(E)->len) {
        Masks.push_back(reinterpret_cast<inotify_event*>(E)->mask);
      }
    }
    return Masks;
  };
  // A reader that is there first, so the writer's open does not wait.
  const int Reader = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(Reader, 0);
  // Throws away the event of the reader's own open, leaving the stream's events to be seen alone.
  Events();
  {
    TFileStream Stream(Fifo, TFileStream::TMode::Create);
    // An ordinary created file can also be read back; a FIFO must be opened for writing alone.
    EXPECT_EQ(fcntl(Stream.Handle(), F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(Events(), std::vector<uint32_t>{IN_OPEN}) << "opened once, never closed meanwhile";
    Stream.WriteBuffer("abc", 3);
  }
  char Data[8] = {};
  EXPECT_EQ(read(Reader, Data, sizeof Data), 3);
  close(Reader);
  close(Watch);
}

TEST_F(FileStreamTest, CreateTruncatesAnExistingFile) {
  Put(P("a"), "old content");
  TFileStream S(P("a"), Mode::Create);
  EXPECT_EQ(S.Size(), 0);
  EXPECT_EQ(S.Position(), 0);
}

TEST_F(FileStreamTest, CreatedFileIsHeldExclusively) {
  // This is the system's text for EAGAIN: a held file is refused at once rather than waited for.
  const std::string Msg = "\"" + P("a") + "\". Resource temporarily unavailable";
  // Held through a pointer so that the test can close the stream midway and try the file again.
  auto S = std::make_unique<TFileStream>(P("a"), Mode::Create);
  S->WriteBuffer("keep", 4);
  try {
    TFileStream Second(P("a"), Mode::Create);
    FAIL() << "created twice";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create file " + Msg);
  }
  try {
    TFileStream Reader(P("a"), Mode::OpenRead);
    FAIL() << "opened while held";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot open file " + Msg);
  }
  // Truncation therefore has to wait until the lock is obtained; truncating as part of the open
  // would empty a file someone else holds.
  EXPECT_EQ(S->Size(), 4) << "the failed create truncated the held file";
  S.reset();
  TFileStream Reader(P("a"), Mode::OpenRead);  // free again once closed
  EXPECT_EQ(Reader.Size(), 4);
}

TEST_F(FileStreamTest, OpenedFileIsShared) {
  Put(P("a"), "shared");
  TFileStream R1(P("a"), Mode::OpenRead);
  TFileStream R2(P("a"), Mode::OpenRead);
  char A[3], Bf[6];
  R1.ReadBuffer(A, 3);
  R2.ReadBuffer(Bf, 6);  // each stream has its own position
  EXPECT_EQ(std::string(A, 3), "sha");
  EXPECT_EQ(std::string(Bf, 6), "shared");
  // A writer that takes no lock is not kept out.
  int Fd = open(P("a").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(write(Fd, "!", 1), 1);
  close(Fd);
  EXPECT_EQ(R1.Size(), 7) << "the length is asked again";
  // But our exclusive creation is.
  EXPECT_THROW(TFileStream(P("a"), Mode::Create), EFCreateError);
}

TEST_F(FileStreamTest, SeekIsRelativeAndMayGoPastTheEnd) {
  Put(P("a"), "0123456789");
  TFileStream S(P("a"), Mode::OpenRead);
  EXPECT_EQ(S.Seek(3), 3);
  EXPECT_EQ(S.Seek(4), 7);
  EXPECT_EQ(S.Seek(-2), 5);
  char C;
  S.ReadBuffer(&C, 1);
  EXPECT_EQ(C, '5');
  // The one-byte read moved the position from 5 to 6, so 100 more gives 106, although the file
  // ends at 10.
  EXPECT_EQ(S.Seek(100), 106);
  EXPECT_EQ(S.Position(), 106);
  EXPECT_EQ(S.Size(), 10);
  EXPECT_THROW(S.ReadBuffer(&C, 1), EReadStreamError);
  // 106 less 1000 would lie before the start of the file, which is refused, unlike a position past
  // the end.
  EXPECT_THROW(S.Seek(-1000), ESeekStreamError);
  EXPECT_EQ(S.Position(), 106) << "a refused move leaves the position";
}

TEST_F(FileStreamTest, SizeAndPositionAre64Bit) {
  // The value is 4294979641. Cut to 32 bits it would become 12345, so a narrowed size or position
  // shows up at once.
  const int64_t Far = (int64_t{1} << 32) + 12345;  // past 4 GiB; sparse, so it costs no disk
  {
    TFileStream S(P("big"), Mode::Create);
    EXPECT_EQ(S.Seek(Far), Far);
    S.WriteBuffer("end", 3);
    EXPECT_EQ(S.Position(), Far + 3);
    EXPECT_EQ(S.Size(), Far + 3);
  }
  TFileStream S(P("big"), Mode::OpenRead);
  EXPECT_EQ(S.Size(), Far + 3);
  EXPECT_EQ(S.Seek(Far + 1), Far + 1);
  char Buf[2];
  S.ReadBuffer(Buf, 2);
  EXPECT_EQ(std::string(Buf, 2), "nd");
  // Reading the last two bytes left the position at Far + 3, so moving back by Far leaves 3.
  S.Seek(-Far);
  EXPECT_EQ(S.Position(), 3);
}

TEST_F(FileStreamTest, ErrorsNameTheFullPathAndTheSystemsReason) {
  Put(P("file"), "x");
  // Names are given in full and tidied in the message: the last case goes in with
  // "./file/../file/y" and is reported as "file/y".
  struct {
    Mode M;
    std::string Name, Msg;
  } Cases[] = {
      {Mode::OpenRead, P("none"), "Cannot open file \"" + P("none") + "\". No such file or directory"},
      {Mode::OpenRead, Dir, "Cannot open file \"" + Dir + "\". Is a directory"},
      {Mode::OpenRead, P("file/x"), "Cannot open file \"" + P("file/x") + "\". Not a directory"},
      {Mode::Create, P("no/x"), "Cannot create file \"" + P("no/x") + "\". No such file or directory"},
      {Mode::Create, Dir, "Cannot create file \"" + Dir + "\". Is a directory"},
      {Mode::Create, P("./file/../file/y"), "Cannot create file \"" + P("file/y") + "\". Not a directory"},
  };
  for (const auto& C : Cases) {
    try {
      TFileStream S(C.Name, C.M);
      ADD_FAILURE() << "no error for " << C.Name;
    } catch (const EStreamError& E) {
      EXPECT_EQ(std::string(E.what()), C.Msg);
      // One handler takes the common base class for both modes, so the exact class has to be
      // checked separately.
      if (C.M == Mode::Create)
        EXPECT_NE(dynamic_cast<const EFCreateError*>(&E), nullptr);
      else
        EXPECT_NE(dynamic_cast<const EFOpenError*>(&E), nullptr);
    }
  }
}

TEST_F(FileStreamTest, PermissionDeniedNamesTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never denied";
  Put(P("ro"), "x");
  // The owner may still read the file, so it is the write access needed for creating that is
  // refused.
  ASSERT_EQ(chmod(P("ro").c_str(), 0400), 0);
  try {
    TFileStream S(P("ro"), Mode::Create);
    FAIL();
  } catch (const EFCreateError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + P("ro") + "\". Permission denied");
  }
}

TEST_F(FileStreamTest, TheDescriptorIsAlwaysClosed) {
  Put(P("a"), "abc");
  // Counted before the loop, so that a descriptor lost once per round would add 100 by the end and
  // could not pass for noise.
  const size_t Before = Descriptors();
  for (int I = 0; I < 100; ++I) {
    {
      TFileStream S(P("a"), Mode::OpenRead);
      char Buf[8];
      EXPECT_THROW(S.ReadBuffer(Buf, 8), EReadStreamError);
    }
    // When a constructor throws, the object's destructor does not run, so a descriptor already
    // opened must be released on the way out. Folders and locked files below test further ways to
    // fail.
    EXPECT_THROW(TFileStream(P("none"), Mode::OpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(Dir, Mode::OpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(Dir, Mode::Create), EFCreateError);
    {
      TFileStream Held(P("b"), Mode::Create);
      EXPECT_THROW(TFileStream(P("b"), Mode::Create), EFCreateError);
      EXPECT_THROW(TFileStream(P("b"), Mode::OpenRead), EFOpenError);
    }
  }
  EXPECT_EQ(Descriptors(), Before);
}

TEST_F(FileStreamTest, DescriptorsAreNotInheritedByChildPrograms) {
  Put(P("a"), "abc");
  TFileStream S(P("a"), Mode::OpenRead);
  // No way to see the descriptor number from outside; close-on-exec is checked on all of ours.
  for (const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code Ec;
    auto Target = std::filesystem::read_symlink(E.path(), Ec);
    // Links that cannot be read, and descriptors of other files, are passed over until the one for
    // this path turns up.
    if (Ec || Target != std::filesystem::path(P("a"))) continue;
    int Fd = std::stoi(E.path().filename().string());
    EXPECT_TRUE(fcntl(Fd, F_GETFD) & FD_CLOEXEC);
    return;
  }
  FAIL() << "stream's descriptor not found";
}

TEST_F(FileStreamTest, PositionedWritesSizeAndLinks) {
  TFileStream S(P("a"), Mode::Create);
  S.WriteBuffer("0123456789", 10);
  // The offset comes first and counts from the start of the file, whatever the stream's position:
  // bytes 2 and 3 become "ab".
  S.WriteAt(2, "ab", 2);
  S.WriteAt(12, "z", 1);  // past the end: the gap reads as zero bytes
  EXPECT_EQ(S.Position(), 10) << "a positioned write leaves the position";
  EXPECT_EQ(S.Size(), 13);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // Ten bytes, a gap of two and the "z" make 13.
  EXPECT_EQ(Get(P("a")), std::string("01ab456789\0\0z", 13));
  S.SetSize(4);
  EXPECT_EQ(Get(P("a")), "01ab");
  S.Flush();
  EXPECT_EQ(S.Links(), 1u);
  ASSERT_EQ(unlink(P("a").c_str()), 0);
  // The open descriptor keeps the file alive after its last name is gone, so zero links tells the
  // holder that the file can no longer be reached by name.
  EXPECT_EQ(S.Links(), 0u);
}

TEST_F(FileStreamTest, CreateNewRefusesAnExistingName) {
  Put(P("a"), "old");
  try {
    TFileStream S(P("a"), Mode::CreateNew);
    FAIL() << "created over an existing file";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + P("a") + "\". File exists");
    EXPECT_EQ(E.SystemError, EEXIST);
  }
  // Unlike Create, a refused CreateNew must leave the content as it was.
  EXPECT_EQ(Get(P("a")), "old");
  TFileStream S(P("b"), Mode::CreateNew);
  EXPECT_EQ(S.Size(), 0);
}

TEST_F(FileStreamTest, WriteErrorsCarryTheSystemsReason) {
  Put(P("a"), "x");
  TFileStream S(P("a"), Mode::OpenRead);
  struct {
    const char* What;
    std::function<void()> Call;
  } Cases[] = {
      {"write", [&] { S.WriteBuffer("y", 1); }},
      {"positioned write", [&] { S.WriteAt(0, "y", 1); }},
      {"size", [&] { S.SetSize(0); }},
  };
  for (const auto& C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << C.What << " on a read-only stream";
    } catch (const EWriteStreamError& E) {
      EXPECT_STREQ(E.what(), "Stream write error") << C.What;
      // The system call decides which code arrives: on Linux a write to a read-only descriptor
      // gives EBADF, while changing the size through one gives EINVAL.
      EXPECT_TRUE(E.SystemError == EBADF || E.SystemError == EINVAL) << C.What << ": " << E.SystemError;
    }
  }
  // Builds the error without a failing call. The "./" in the path is gone from the message, as
  // with the errors for opening.
  const EWriteStreamError Named = EWriteStreamError::ForFile(P("./a"), ENOSPC);
  EXPECT_EQ(std::string(Named.what()), "Cannot write file \"" + P("a") + "\". No space left on device");
  EXPECT_EQ(Named.SystemError, ENOSPC);
  EXPECT_EQ(Get(P("a")), "x");
}

// --- replacing a file only once the new one is complete ---

TEST_F(FileStreamTest, ReplacementTakesThePlaceOnlyOnCommit) {
  Put(P("a.wav"), "old");
  {
    TFileReplacement R(P("a.wav"));
    R.Stream().WriteBuffer("new content", 11);
    EXPECT_EQ(R.Stream().FileName(), P("a.wav")) << "errors name the file being replaced";
    EXPECT_EQ(Get(P("a.wav")), "old");
    EXPECT_EQ(Names().size(), 2u) << "the new file lies beside the old one until then";
    R.Commit();
    EXPECT_EQ(Get(P("a.wav")), "new content");
  }
  // Checked after the block, since the destructor must not remove or undo what has been committed.
  EXPECT_EQ(Names(), std::vector<std::string>{"a.wav"});
  {
    TFileReplacement R(P("a.wav"));
    R.Stream().WriteBuffer("abandoned", 9);
  }  // no commit: the new file goes, the old one stays
  EXPECT_EQ(Get(P("a.wav")), "new content");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.wav"});
  {
    // There is no old file here, so the replacement simply creates the name on commit.
    TFileReplacement R(P("fresh.wav"));
    R.Stream().WriteBuffer("1", 1);
    R.Commit();
  }
  EXPECT_EQ(Get(P("fresh.wav")), "1");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.wav", "fresh.wav"}));
}

TEST_F(FileStreamTest, ReplacementKeepsTheOldPermissionBits) {
  // The umask is fixed so that the results below are predictable, and the previous one is kept for
  // restoring, as it belongs to the whole process.
  const mode_t Mask = umask(022);
  // Mode 0664 is the telling one: filtered through the umask of 022 it would shrink to 0644.
  for (mode_t Old : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0755}}) {
    Put(P("a"), "old");
    ASSERT_EQ(chmod(P("a").c_str(), Old), 0);
    TFileReplacement R(P("a"));
    R.Stream().WriteBuffer("new", 3);
    // Already while it is written: a private file is never readable by others on the way.
    EXPECT_EQ(Bits(P("a")), Old);
    // Names also lists the new file lying beside the old one, so its bits are checked before the
    // commit.
    for (const std::string& N : Names()) EXPECT_EQ(Bits(P(N)), Old) << N;
    R.Commit();
    EXPECT_EQ(Bits(P("a")), Old);
  }
  {
    TFileReplacement R(P("new"));
    R.Commit();
  }
  umask(Mask);
  // 0666 without the bits of 022 leaves 0644.
  EXPECT_EQ(Bits(P("new")), 0644u) << "a new file gets 0666 less the umask";
}

TEST_F(FileStreamTest, ReplacementFollowsALinkAndKeepsIt) {
  Put(P("real.wav"), "old");
  // The first link is relative and counts from its own folder, not the working directory; the
  // second is absolute and points to the first. Both steps must be followed to reach real.wav.
  ASSERT_EQ(symlink("real.wav", P("link.wav").c_str()), 0);
  ASSERT_EQ(symlink(P("link.wav").c_str(), P("link2.wav").c_str()), 0);
  TFileReplacement R(P("link2.wav"));
  R.Stream().WriteBuffer("new", 3);
  R.Commit();
  EXPECT_EQ(Get(P("real.wav")), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(P("link.wav")));
  EXPECT_TRUE(std::filesystem::is_symlink(P("link2.wav")));
  // Three names and no more: the new file took the place of real.wav, and nothing was left beside
  // it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.wav", "link2.wav", "real.wav"}));
}

TEST_F(FileStreamTest, ReplacementWritesADeviceInPlace) {
  {
    TFileReplacement R("/dev/null");
    R.Stream().WriteBuffer("discarded", 9);
    R.Commit();
  }
  // A user with enough rights could rename a regular file over the device, so its type is examined
  // afterwards.
  struct stat St{};
  ASSERT_EQ(stat("/dev/null", &St), 0);
  EXPECT_TRUE(S_ISCHR(St.st_mode)) << "the device itself was replaced";
}

TEST_F(FileStreamTest, ReplacementRefusesWhatACreatedStreamWould) {
  Put(P("held"), "keep");
  // Even a shared reader blocks the replacement, which needs the old file to itself as Create
  // does. The reader stays open for the whole test.
  TFileStream Reader(P("held"), Mode::OpenRead);
  Put(P("plain"), "x");
  // The last case ends in a slash and so can name nothing but a folder; it is refused as one
  // although nothing of that name exists.
  struct {
    std::string Name, Msg;
  } Cases[] = {
      {P("held"), "Cannot create file \"" + P("held") + "\". Resource temporarily unavailable"},
      {P("no/x"), "Cannot create file \"" + P("no/x") + "\". No such file or directory"},
      {P("plain/x"), "Cannot create file \"" + P("plain/x") + "\". Not a directory"},
      {Dir, "Cannot create file \"" + Dir + "\". Is a directory"},
      {P("none/"), "Cannot create file \"" + P("none/") + "\". Is a directory"},
  };
  const size_t Before = Descriptors();
  for (const auto& C : Cases) {
    try {
      TFileReplacement R(C.Name);
      ADD_FAILURE() << "no error for " << C.Name;
    } catch (const EFCreateError& E) {
      EXPECT_EQ(std::string(E.what()), C.Msg);
    }
  }
  EXPECT_EQ(Descriptors(), Before);
  EXPECT_EQ(Get(P("held")), "keep");
  // No half-made new file may remain after a refusal, whichever step failed.
  EXPECT_EQ(Names(), (std::vector<std::string>{"held", "plain"}));
}

// Room for one descriptor only: the old file's lock takes it and the new file cannot be made.
TEST_F(FileStreamTest, ReplacementOutOfDescriptorsLeavesNothingBehind) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's own checks need descriptors (a pipe) to look at an exception";
#endif
  Put(P("a.wav"), "old");
  const size_t Before = Descriptors();
  // New descriptors take the lowest free number, so these two calls find out which numbers come
  // next. They are closed again to free both.
  const int First = dup(0), Second = dup(0);  // the two lowest free numbers
  ASSERT_GE(First, 0);
  ASSERT_GT(Second, First);
  close(First);
  close(Second);
  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Saved), 0);
  rlimit Few = Saved;
  // The limit is one above the highest number allowed. If First is 5 and Second is 6, a limit of 6
  // permits 5 and refuses 6, leaving room for exactly one.
  Few.rlim_cur = static_cast<rlim_t>(Second);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Few), 0);
  // The message is carried out of the handler and checked once the limit is restored, because
  // counting descriptors and listing the folder need descriptors themselves.
  std::string Msg;
  try {
    TFileReplacement R(P("a.wav"));
  } catch (const EFCreateError& E) {
    Msg = E.what();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Saved), 0);
  EXPECT_EQ(Msg, "Cannot create file \"" + P("a.wav") + "\". Too many open files");
  EXPECT_EQ(Descriptors(), Before);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(Get(P("a.wav")), "old");
}

TEST_F(FileStreamTest, ReplacementRefusesAFileTheUserMayNotWrite) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never denied";
  Put(P("ro"), "x");
  // Renaming over a file needs rights on the folder, not on the file, so the file's own write
  // permission has to be checked separately or this one would be replaced.
  ASSERT_EQ(chmod(P("ro").c_str(), 0444), 0);
  try {
    TFileReplacement R(P("ro"));
    FAIL() << "a read-only file would be replaced";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + P("ro") + "\". Permission denied");
  }
  EXPECT_EQ(Get(P("ro")), "x");
}

TEST_F(FileStreamTest, ReplacementInAFolderClosedToNewFilesWritesTheFileItself) {
  if (geteuid() == 0) GTEST_SKIP() << "root may always add files";
  std::filesystem::create_directory(P("sub"));
  Put(P("sub/a"), "old");
  // Without write permission on the folder no new file can be put beside the old one. The old file
  // itself is still writable, so it is written in place.
  ASSERT_EQ(chmod(P("sub").c_str(), 0555), 0);
  {
    TFileReplacement R(P("sub/a"));
    R.Stream().WriteBuffer("new", 3);
    R.Commit();
  }
  EXPECT_EQ(Get(P("sub/a")), "new");
  try {
    // With no existing file to write to, there is nothing to fall back on and the refusal stands.
    TFileReplacement R(P("sub/b"));
    ADD_FAILURE() << "created a file in a closed folder";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + P("sub/b") + "\". Permission denied");
  }
  // Restored so that TearDown can delete the file inside; removing an entry needs write permission
  // on its folder.
  ASSERT_EQ(chmod(P("sub").c_str(), 0755), 0);
}

}  // namespace
