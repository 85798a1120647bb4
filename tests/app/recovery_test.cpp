// SPDX-License-Identifier: MIT
// The recovery file: what it holds while recording, its offer at the next start and the answers,
// one that holds no audio, a damaged one, two windows, a disk that refuses a block, a folder that
// refuses writes.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "window_fixture.h"

namespace tonvale::test {
namespace {

constexpr uint32_t kFrame = 4;  // 8000 Hz, 16-bit, stereo: the boxes' initial format

std::string StateHome() { return std::getenv("XDG_STATE_HOME"); }

std::vector<uint8_t> StoreBytes() {
  std::vector<uint8_t> out;
  for (const TBlock& b : *Recording.Buffers) out.insert(out.end(), b.get(), b.get() + BlockSize);
  out.resize(static_cast<size_t>(Recording.DataSize));
  return out;
}

// The data of a recovery file, read while the writer may hold it; fails the test unless the file
// is a valid WAV file of the boxes' initial format whose sizes match its length.
std::vector<uint8_t> FileData(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The header alone takes 44 bytes, so returning here keeps the reads below inside the vector.
  // ADD_FAILURE is used because the ASSERT macros need a function that returns void.
  if (file.size() < 44) {
    ADD_FAILURE() << Path << " holds " << file.size() << " bytes";
    return {};
  }
  const auto le32 = [&](size_t At) { return uint32_t{file[At]} | file[At + 1] << 8 | file[At + 2] << 16 | uint32_t{file[At + 3]} << 24; };
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes, and the data size at offset 40 leaves out the
  // whole header: with one block the file has 65580 bytes and the two fields hold 65572 and 65536.
  EXPECT_EQ(le32(4), file.size() - 8);
  EXPECT_EQ(le32(24), 8000u);
  EXPECT_EQ(le32(40), file.size() - 44);
  return {file.begin() + 44, file.end()};
}

// Makes the recovery folder and everything in it refuse writes for its scope, as a read-only file
// system does: by the immutable attribute, which stops root too (it needs CAP_LINUX_IMMUTABLE and
// a file system that keeps it); else, for a user other than root, by the permissions; else, for
// root, through the recovery's own hook. Reason is the system's text for the refusal.
class TReadOnlyFolder {
 public:
  TReadOnlyFolder() {
    const std::string folder = TRecovery::Folder();
    for (const auto& e : std::filesystem::directory_iterator(folder)) FPaths.push_back(e.path().string());
    FPaths.push_back(folder);
    for (const std::string& path : FPaths) {
      if (!SetImmutable(path, true)) break;
      ++FImmutable;
    }
    if (FImmutable == FPaths.size()) {
      Reason = std::strerror(EPERM);
      return;
    }
    Undo();
    if (geteuid() != 0) {
      for (const std::string& path : FPaths) chmod(path.c_str(), path == folder ? 0500 : 0400);
      FModes = true;
      Reason = std::strerror(EACCES);
      return;
    }
    testing::RefuseRecoveryWrites(EROFS);
    FHook = true;
    Reason = std::strerror(EROFS);
  }
  ~TReadOnlyFolder() { Undo(); }
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;
  std::string Reason;

 private:
  static bool SetImmutable(const std::string& Path, bool On) {
    const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = On ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }
  void Undo() {
    for (size_t i = 0; i < FImmutable; ++i) SetImmutable(FPaths[i], false);
    FImmutable = 0;
    if (FHook) testing::RefuseRecoveryWrites(0);
    FHook = false;
    if (FModes) {
      for (size_t i = 0; i < FPaths.size(); ++i) chmod(FPaths[i].c_str(), i + 1 == FPaths.size() ? 0700 : 0600);
      FModes = false;
    }
  }
  std::vector<std::string> FPaths;  // the entries, then the folder
  size_t FImmutable = 0;            // how many of them are immutable
  bool FModes = false;
  bool FHook = false;
};

// Names of the recovery folder's files.
// Puts the header of the recovery file File back to Data bytes of data, as a recording killed
// after more data than its last header update leaves it.
void LagHeader(const std::string& File, uint32_t Data) {
  std::fstream f(File, std::ios::binary | std::ios::in | std::ios::out);
  const uint32_t sizes[] = {36 + Data, Data};
  f.seekp(4);
  f.write(reinterpret_cast<const char*>(&sizes[0]), 4);
  f.seekp(40);
  f.write(reinterpret_cast<const char*>(&sizes[1]), 4);
}

std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(TRecovery::Folder())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The question's answers, as the window gives them.
enum : size_t { kRestore, kKeep, kDiscard };

class Recovery : public WindowTest {
 protected:
  void SetUp() override {
    input = Pattern(8 * BlockSize, 5);
    v->AddInput({.Name = "Mic", .Source = VirtualBytes(input)});
    v->AddOutput({.Name = "Speakers"});
    Create();
    toolkit::SetQuestionPresenter([this](const std::string& q, const std::vector<std::string>& a) {
      Questions.push_back(q);
      Answers = a;
      return Answer;
    });
  }
  std::string FileName() const { return Recording.FRecovery->FileName(); }
  // Records Bytes and stops; the recovery file is checked against the store after every block.
  void Record(uint64_t Bytes) {
    Click(form->ButtonRecord);
    for (uint64_t done = 0; done < Bytes;) {
      const uint64_t step = std::min<uint64_t>(Bytes - done, BlockSize);
      RecordBytes(step, kFrame);
      done += step;
      if (step == BlockSize) {
        EXPECT_EQ(FileData(FileName()), StoreBytes()) << "after " << done << " bytes";
      }
    }
    Click(form->ButtonStop);
    ASSERT_EQ(Recording.DataSize, static_cast<int64_t>(Bytes));
  }
  // The window is closed unsaved and a new one starts.
  void Restart() {
    form.reset();
    FormMain = nullptr;
    Recording.DataSize = 0;
    form = std::make_unique<TFormMain>();
    FormMain = form.get();
    form->Timer->stop();
    form->TimerRunsItself = false;
    form->OfferRecovery();
  }
  std::vector<uint8_t> input;
  std::vector<std::string> Questions;
  std::vector<std::string> Answers;
  size_t Answer = kRestore;
};

TEST_F(Recovery, TheFileHoldsTheStoreAfterEveryBlockUntilSavedReplacedOrLoaded) {
  const std::string folder = TRecovery::Folder();
  Record(2 * BlockSize + 1000);
  const std::string file = FileName();
  EXPECT_EQ(std::filesystem::path(file).parent_path(), folder);
  EXPECT_EQ(FileData(file), StoreBytes()) << "the partial block too";

  const std::string saved = (std::filesystem::path(StateHome()) / "take.wav").string();
  auto answer = AnswerNextDialog(saved);
  Click(form->ButtonSave);
  EXPECT_FALSE(std::filesystem::exists(file)) << "saved: the recovery file goes";

  Record(BlockSize + 8);
  EXPECT_EQ(FileData(file), StoreBytes()) << "the next recording replaces it";
  answer = AnswerNextDialog(saved);
  Click(form->ButtonLoad);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Recording.DataSize, 2 * BlockSize + 1000);
  EXPECT_FALSE(std::filesystem::exists(file)) << "a loaded file replaces the recording";
}

TEST_F(Recovery, SavingWhileRecordingKeepsTheFile) {
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  auto answer = AnswerNextDialog((std::filesystem::path(StateHome()) / "part.wav").string());
  // This save covers just the one block recorded so far. Recording is still under way, so removing
  // the recovery file now would leave whatever comes next without a copy on disk.
  form->ButtonSaveClick(nullptr);
  EXPECT_TRUE(std::filesystem::exists(FileName()));
  Click(form->ButtonStop);
  EXPECT_EQ(FileData(FileName()), StoreBytes());
}

struct TAnswerCase {
  const char* Name;
  size_t Answer;
};
class RecoveryAnswers : public Recovery, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(RecoveryAnswers, AStartWithAFileLeftBehindAsksOnceAndOnlyDiscardDeletesIt) {
  Record(BlockSize + 400);
  const std::vector<uint8_t> recorded = StoreBytes();
  const std::string file = FileName();
  Answer = GetParam().Answer;
  Restart();
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Answers, (std::vector<std::string>{"Restore", "Keep for later", "Discard"}));
  EXPECT_NE(Questions[0].find("Length: 0:02.0"), std::string::npos) << Questions[0];
  EXPECT_NE(Questions[0].find("Format: 8000 samples per second, 16 bits per sample, 2 channels"), std::string::npos);
  EXPECT_NE(Questions[0].find("Recorded: "), std::string::npos);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  switch (GetParam().Answer) {
    case kRestore:
      EXPECT_EQ(StoreBytes(), recorded);
      EXPECT_EQ(Enabling(), "RP---LV BBBBB") << "as after Load...";
      EXPECT_TRUE(std::filesystem::exists(file)) << "kept until saved";
      Restart();
      EXPECT_EQ(Questions.size(), 2u) << "still unsaved: offered again";
      break;
    case kKeep:
      EXPECT_EQ(Recording.DataSize, 0);
      EXPECT_EQ(Enabling(), "R----L- BBBBB");
      Record(BlockSize);
      EXPECT_NE(FileName(), file) << "a new recording takes a slot of its own";
      EXPECT_EQ(FileData(file), recorded) << "and leaves the one kept alone";
      Answer = kRestore;
      Restart();
      ASSERT_EQ(Questions.size(), 2u) << "offered again";
      EXPECT_EQ(StoreBytes(), recorded);
      break;
    case kDiscard:
      EXPECT_EQ(Recording.DataSize, 0);
      EXPECT_EQ(Enabling(), "R----L- BBBBB");
      EXPECT_FALSE(std::filesystem::exists(file));
      Restart();
      EXPECT_EQ(Questions.size(), 1u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Window, RecoveryAnswers,
                         ::testing::Values(TAnswerCase{"Restore", kRestore}, TAnswerCase{"KeepForLater", kKeep},
                                           TAnswerCase{"Discard", kDiscard}),
                         [](const auto& i) { return std::string(i.param.Name); });

// Answers the next message box with Key, as a person does, and keeps the box's buttons; a box
// still open seconds after the answer fails the test and is closed. It stops with the object.
struct TBoxAnswer {
  explicit TBoxAnswer(Qt::Key Key) {
    Poll.setInterval(5);
    QObject::connect(&Poll, &QTimer::timeout, [this, Key] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      if (!Seen) {
        Seen = true;
        for (QAbstractButton* b : box->buttons()) Buttons.push_back(b->text().toStdString());
        std::sort(Buttons.begin(), Buttons.end());
        Since.start();
        QTest::keyClick(box, Key);
      } else if (Since.elapsed() > 5000) {
        ADD_FAILURE() << "the question stayed open after the answer";
        box->done(0);
      }
    });
    Poll.start();
  }
  QTimer Poll;
  QElapsedTimer Since;
  bool Seen = false;
  std::vector<std::string> Buttons;
};

// The message box itself: Escape keeps the recording for later, Return restores it.
TEST_F(Recovery, TheQuestionKeepsTheRecordingOnEscapeAndRestoresItOnReturn) {
  Record(BlockSize);
  const std::vector<uint8_t> recorded = StoreBytes();
  const std::string file = FileName();
  toolkit::SetQuestionPresenter({});
  {
    TBoxAnswer escape(Qt::Key_Escape);
    Restart();
    ASSERT_TRUE(escape.Seen) << "no question came up";
    EXPECT_EQ(escape.Buttons, (std::vector<std::string>{"Discard", "Keep for later", "Restore"}));
  }
  EXPECT_EQ(Recording.DataSize, 0);
  EXPECT_EQ(FileData(file), recorded) << "Escape keeps it";
  {
    TBoxAnswer enter(Qt::Key_Return);
    Restart();
    ASSERT_TRUE(enter.Seen) << "no question came up";
  }
  EXPECT_EQ(StoreBytes(), recorded) << "Return restores it";
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(Recovery, AnEmptyFileIsRemovedWithoutAQuestion) {
  Click(form->ButtonRecord);
  Click(form->ButtonStop);
  // Without this check the last one could pass simply because no file had ever been made.
  ASSERT_TRUE(std::filesystem::exists(FileName()));
  Restart();
  EXPECT_TRUE(Questions.empty());
  EXPECT_FALSE(std::filesystem::exists(FileName()));
}

// The first write of a recording refused (a file size limit of 0 stands in for a full disk): no
// file stays, and the next start neither asks nor puts anything aside.
TEST_F(Recovery, ARecordingWhoseFirstWriteIsRefusedLeavesNoFile) {
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  Click(form->ButtonRecord);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  RecordBytes(BlockSize, kFrame);
  ProcessUntil([&] { return !Errors.empty(); });
  Click(form->ButtonStop);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("The recording is no longer kept safe on disk: ", 0), 0u) << Errors[0];
  EXPECT_EQ(Recording.DataSize, BlockSize) << "recording went on";
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"recording-1.lock"});
  Restart();
  EXPECT_TRUE(Questions.empty());
  EXPECT_EQ(Errors.size(), 1u) << Errors.back();
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"recording-1.lock"});
}

// What a crash can leave of a file that never got a block: the start of its header.
struct TLeftover {
  const char* Name;
  size_t Bytes;
};
class RecoveryLeftovers : public Recovery, public ::testing::WithParamInterface<TLeftover> {};

TEST_P(RecoveryLeftovers, AFileThatHoldsNoAudioIsRemovedAtStartWithoutAWord) {
  Record(BlockSize);
  const std::string file = FileName();
  std::filesystem::resize_file(file, GetParam().Bytes);
  Restart();
  EXPECT_TRUE(Questions.empty());
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"recording-1.lock"}) << "nothing put aside";
}

INSTANTIATE_TEST_SUITE_P(Window, RecoveryLeftovers,
                         ::testing::Values(TLeftover{"Empty", 0}, TLeftover{"HalfAHeader", 22},
                                           TLeftover{"TheHeaderAlone", 44}),
                         [](const auto& i) { return std::string(i.param.Name); });

// A kill between a block and its header update leaves sizes behind the data, and a kill inside a
// write half a frame.
TEST_F(Recovery, AFileKilledInTheMiddleOfABlockIsRepairedAndOffered) {
  Record(2 * BlockSize);
  const std::vector<uint8_t> recorded = StoreBytes();
  const std::string file = FileName();
  LagHeader(file, BlockSize);
  std::ofstream(file, std::ios::binary | std::ios::app).write("\x01\x02", 2);
  Restart();
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("Length: 0:04.0"), std::string::npos) << Questions[0];
  EXPECT_EQ(StoreBytes(), recorded);
}

TEST_F(Recovery, AFileThatCannotBeRepairedIsNamedAndKeptAside) {
  Record(BlockSize);
  const std::string file = FileName();
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    // The length is passed because the literal contains zero bytes, at which a plain C string
    // would end. WAVX in place of WAVE leaves no WAV header to repair.
    f.write("RIFF\x04\x00\x00\x00WAVX", 12);
  }
  Restart();
  EXPECT_TRUE(Questions.empty());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("cannot be restored: Unrecognized PCM wav file"), std::string::npos) << Errors[0];
  // The path starts after the 8 characters of "kept as " and runs up to the message's last
  // character, which the checks below cut off.
  const std::string kept = Errors[0].substr(Errors[0].find("kept as ") + 8);
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(std::filesystem::exists(kept.substr(0, kept.size() - 1))) << kept;
  EXPECT_FALSE(std::filesystem::exists(file));
  Record(BlockSize);
  EXPECT_TRUE(std::filesystem::exists(kept.substr(0, kept.size() - 1))) << "a new recording leaves it alone";
}

// A second window of the program holds a recovery object of its own.
TEST_F(Recovery, ASecondWindowNeitherOffersNorTouchesTheFirstsFile) {
  Record(BlockSize);
  const std::string first = FileName();
  const std::vector<uint8_t> firstData = FileData(first);
  {
    TRecovery second;
    EXPECT_FALSE(second.Claim().has_value()) << "the first window still holds its file";
    EXPECT_NE(second.FileName(), first);
    second.Begin(8000, 16, 2);
    second.Append(input.data(), 4000);
    second.End();
    EXPECT_EQ(FileData(second.FileName()), std::vector<uint8_t>(input.begin(), input.begin() + 4000));
  }
  EXPECT_EQ(FileData(first), firstData);
  // The claim lasts as long as the window: while the form exists its recovery object holds the
  // file, and next would get nothing, as second did.
  form.reset();
  FormMain = nullptr;
  TRecovery next;
  const auto offered = next.Claim();
  ASSERT_TRUE(offered.has_value()) << "once the first window is gone, its file is offered";
  EXPECT_EQ(offered->FileName, first);
}

// The disk takes the first block, then refuses (a file size limit stands in for a full disk).
TEST_F(Recovery, ADiskThatRefusesABlockShowsOneMessageAndRecordingGoesOn) {
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  struct rlimit limit = old;
  limit.rlim_cur = 44 + BlockSize + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  RecordBytes(3 * BlockSize, kFrame);
  ProcessUntil([&] { return !Errors.empty(); });
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  EXPECT_TRUE(form->FRecorder->Active()) << "recording goes on";
  Click(form->ButtonStop);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("The recording is no longer kept safe on disk: ", 0), 0u) << Errors[0];
  EXPECT_NE(Errors[0].find(FileName()), std::string::npos) << "and why: " << Errors[0];
  EXPECT_EQ(Recording.DataSize, 4 * BlockSize);
  EXPECT_EQ(StoreBytes(), std::vector<uint8_t>(input.begin(), input.begin() + 4 * BlockSize));
  EXPECT_EQ(FileData(FileName()), std::vector<uint8_t>(input.begin(), input.begin() + BlockSize))
      << "the file keeps what it took";
}

// A folder that can be read but not written: a new recording says why it is not kept safe.
TEST_F(Recovery, AFolderThatRefusesWritesIsNamedWithTheSystemsReason) {
  std::filesystem::create_directories(TRecovery::Folder());
  TReadOnlyFolder readOnly;
  Click(form->ButtonRecord);
  RecordBytes(BlockSize, kFrame);
  ProcessUntil([&] { return !Errors.empty(); });
  Click(form->ButtonStop);
  EXPECT_EQ(Recording.DataSize, BlockSize) << "recording went on";
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "The recording is no longer kept safe on disk: No recovery file can be kept in " +
                           TRecovery::Folder() + ": " + readOnly.Reason +
                           "\nRecording goes on in memory; save it before you close the window.");
}

// There, a recording left behind is offered and restored, and once saved elsewhere it stays,
// saying so, and is offered again; Discard cannot remove it either.
TEST_F(Recovery, ARecordingLeftInAFolderThatRefusesWritesIsOfferedAndStays) {
  Record(BlockSize + 400);
  const std::vector<uint8_t> recorded = StoreBytes();
  const std::string file = FileName();
  form.reset();
  FormMain = nullptr;
  TReadOnlyFolder readOnly;
  Restart();
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("Length: 0:02.0"), std::string::npos) << Questions[0];
  EXPECT_EQ(StoreBytes(), recorded);
  ASSERT_TRUE(Errors.empty()) << Errors.front();

  const std::string saved = (std::filesystem::path(StateHome()) / "left-behind.wav").string();
  std::filesystem::remove(saved);  // the dialog would ask whether to replace it
  auto answer = AnswerNextDialog(saved);
  Click(form->ButtonSave);
  ProcessUntil([&] { return !Errors.empty(); });
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "The recovery file " + file + " cannot be removed: " + readOnly.Reason +
                           ".\nIt stays, and is offered again at the next start.");
  EXPECT_EQ(FileData(file), recorded);

  Answer = kDiscard;
  Restart();
  EXPECT_EQ(Questions.size(), 2u) << "offered again";
  ProcessUntil([&] { return Errors.size() > 1; });
  ASSERT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Errors[1], Errors[0]);
  EXPECT_EQ(FileData(file), recorded);
}

// There, a recording whose header lags its data (a kill between a block and its header update)
// is repaired in a copy of its own, which goes with the recovery object.
TEST_F(Recovery, ARecordingWhoseHeaderLagsInAFolderThatRefusesWritesIsRepairedInACopy) {
  Record(2 * BlockSize);
  const std::vector<uint8_t> recorded = StoreBytes();
  const std::string file = FileName();
  form.reset();
  FormMain = nullptr;
  LagHeader(file, BlockSize);
  TReadOnlyFolder readOnly;
  std::string copy;
  {
    TRecovery recovery;
    const auto offered = recovery.Claim();
    ASSERT_TRUE(offered.has_value());
    EXPECT_TRUE(offered->Damage.empty()) << offered->Damage;
    EXPECT_EQ(offered->DataSize, 2 * BlockSize);
    copy = offered->FileName;
    EXPECT_NE(copy, file);
    uint32_t rate = 0;
    uint16_t bits = 0, channels = 0;
    std::vector<uint8_t> data;
    LoadWave(copy, rate, bits, channels, data);
    EXPECT_EQ(data, recorded);
    EXPECT_EQ(std::filesystem::file_size(file), 44 + 2 * BlockSize) << "the file itself as it was";
  }
  EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
}

}  // namespace
}  // namespace tonvale::test
