// The file layer's contract: exact reads and writes (a short count raises), exclusive creation
// that truncates, shared read-only opening, relative moves past the end, 64-bit length and
// position, errors that name the full path, and a descriptor that is always closed.
#include "tonvale/platform/filestream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tonvale;
using Mode = TFileStream::TMode;

namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* Base = std::getenv("TMPDIR");
    std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/tonvale-fs-XXXXXX";
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    Dir = Pattern;
  }
  void TearDown() override {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  std::string P(const std::string& Name) const { return Dir + "/" + Name; }
  void Put(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }
  std::string Get(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
  }
  static size_t Descriptors() {
    size_t N = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
    return N;
  }
  std::string Dir;
};

TEST_F(FileStreamTest, WritesThenReadsExactly) {
  {
    TFileStream S(P("a"), Mode::Create);
    S.WriteBuffer("hello, ", 7);
    S.WriteBuffer("world", 5);
    EXPECT_EQ(S.Position(), 12);
    EXPECT_EQ(S.Size(), 12);
    S.WriteBuffer(nullptr, 0);
    EXPECT_EQ(S.Position(), 12);
  }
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
  Ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &Ignore, &Old), 0);
  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
  bool Raised = false;
  int64_t Position = 0;
  {
    TFileStream S(P("a"), Mode::Create);
    rlimit Small = Saved;
    Small.rlim_cur = 5;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    try {
      S.WriteBuffer("0123456789", 10);
    } catch (const EWriteStreamError&) {
      Raised = true;
    }
    Position = S.Position();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Saved), 0);
  }
  sigaction(SIGXFSZ, &Old, nullptr);
  EXPECT_TRUE(Raised);
  EXPECT_EQ(Position, 5);
  EXPECT_EQ(Get(P("a")), "01234");
}

TEST_F(FileStreamTest, CreateTruncatesAnExistingFile) {
  Put(P("a"), "old content");
  TFileStream S(P("a"), Mode::Create);
  EXPECT_EQ(S.Size(), 0);
  EXPECT_EQ(S.Position(), 0);
}

TEST_F(FileStreamTest, CreatedFileIsHeldExclusively) {
  const std::string Msg = "\"" + P("a") + "\". Resource temporarily unavailable";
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
  EXPECT_EQ(S.Seek(100), 106);
  EXPECT_EQ(S.Position(), 106);
  EXPECT_EQ(S.Size(), 10);
  EXPECT_THROW(S.ReadBuffer(&C, 1), EReadStreamError);
  EXPECT_THROW(S.Seek(-1000), ESeekStreamError);
  EXPECT_EQ(S.Position(), 106) << "a refused move leaves the position";
}

TEST_F(FileStreamTest, SizeAndPositionAre64Bit) {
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
  S.Seek(-Far);
  EXPECT_EQ(S.Position(), 3);
}

TEST_F(FileStreamTest, ErrorsNameTheFullPathAndTheSystemsReason) {
  Put(P("file"), "x");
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
  const size_t Before = Descriptors();
  for (int I = 0; I < 100; ++I) {
    {
      TFileStream S(P("a"), Mode::OpenRead);
      char Buf[8];
      EXPECT_THROW(S.ReadBuffer(Buf, 8), EReadStreamError);
    }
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
    if (Ec || Target != std::filesystem::path(P("a"))) continue;
    int Fd = std::stoi(E.path().filename().string());
    EXPECT_TRUE(fcntl(Fd, F_GETFD) & FD_CLOEXEC);
    return;
  }
  FAIL() << "stream's descriptor not found";
}

}  // namespace
