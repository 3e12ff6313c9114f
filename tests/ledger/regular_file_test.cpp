// Only ordinary files are read, without ever blocking on another kind, and
// a job is checked for being deletable before it begins.
#include "common/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/failure.h"
#include "ledger_files.h"

namespace ermolux {
namespace {

using testing::Scratch;

TEST(ReadRegularFile, ReadsAnOrdinaryFileWholeAndThroughALink) {
  Scratch dir;
  std::string big(200000, 'x');
  // The zero byte sits inside the data, so a reader that handled the contents as a C string would
  // stop after 123456 of the 200000 bytes and fail the comparison.
  big[123456] = '\0';
  const std::string path = dir.Write("print.1", big);
  RegularFile file = ReadRegularFile(path);
  EXPECT_EQ(file.bytes, big);
  EXPECT_TRUE(S_ISREG(file.info.st_mode));
  EXPECT_EQ(file.info.st_size, static_cast<off_t>(big.size()));
  ASSERT_EQ(::symlink(path.c_str(), dir.Path("link").c_str()), 0);
  EXPECT_EQ(ReadRegularFile(dir.Path("link")).bytes, big);
  // An empty file is a valid result with no bytes, not a failure.
  EXPECT_EQ(ReadRegularFile(dir.Write("empty", "")).bytes, "");
}

// Each kind of file that is not an ordinary one: refused at once, its kind named.
TEST(ReadRegularFile, RefusesEveryOtherKindWithoutBlocking) {
  Scratch dir;
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir.Path("folder"));
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Path("sock");
  // The strict comparison leaves room for the terminating zero that strcpy writes after the path;
  // a longer scratch path stops the test here instead of overrunning the array.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding is what creates the socket's entry in the folder. Nothing listens on it, since only
  // the kind of the file matters.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The link is expected to be reported as a FIFO under the link's own path, so the kind comes
  // from the target and the name from the caller.
  ASSERT_EQ(::symlink(dir.Path("fifo").c_str(), dir.Path("link-to-fifo").c_str()), 0);

  struct Case {
    std::string path;
    const char* kind;
  } cases[] = {{dir.Path("fifo"), "a FIFO"},        {dir.Path("link-to-fifo"), "a FIFO"},
               {"/dev/zero", "a character device"}, {"/dev/null", "a character device"},
               {dir.Path("folder"), "a folder"},    {socket_path, "a socket"}};
  for (const auto& c : cases) {
    try {
      // No writer holds the FIFO, so a plain blocking open would hang here rather than fail.
      // Reading /dev/zero would never reach an end, and /dev/null would pass for an empty file.
      ReadRegularFile(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), failure_number::kPathFileAccess) << c.path;
      // The whole text is compared, for example "/dev/null is not an ordinary file (a character
      // device)".
      EXPECT_EQ(failure.description(), c.path + " is not an ordinary file (" + c.kind + ")");
    }
  }
  ::close(sock);
}

TEST(ReadRegularFile, FifoWithAWriterIsRefusedToo) {
  Scratch dir;
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  // The reader has to come first: a non-blocking open for writing fails while nobody has the FIFO
  // open for reading, whereas this open succeeds without a writer.
  int reader = ::open(dir.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  int writer = ::open(dir.Path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // The six bytes wait in the pipe, so a read would succeed at once. The refusal must therefore
  // rest on the kind of file, not on a lack of data.
  ASSERT_EQ(::write(writer, "KXCL\r\n", 6), 6);
  EXPECT_THROW(ReadRegularFile(dir.Path("fifo")), Failure);
  ::close(writer);
  ::close(reader);
}

TEST(ReadRegularFile, MissingFileAndFolderHaveTheirNumbers) {
  Scratch dir;
  try {
    ReadRegularFile(dir.Path("missing"));
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
    EXPECT_NE(failure.description().find(dir.Path("missing")), std::string::npos);
  }
  dir.Write("file", "x");
  try {
    // Here an ordinary file stands where a folder is needed, which the system reports differently
    // from a missing last name, hence the other number.
    ReadRegularFile(dir.Path("file/below"));
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kPathNotFound);
  }
}

TEST(CheckDeletable, WritableFolderPassesAndLeavesNoProbe) {
  Scratch dir;
  const std::string path = dir.Write("print.1", "KXCL\r\n");
  EXPECT_NO_THROW(CheckDeletable(path));
  // Only print.1 may remain after the check, so the count is 1; a probe left behind would make it
  // 2. The FIFO is created after the count for the same reason.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_THROW(CheckDeletable(dir.Path("missing")), Failure);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  EXPECT_THROW(CheckDeletable(dir.Path("fifo")), Failure);
}

// Root passes the permission bits, so the folder is made immutable, which
// stops root too; an ordinary user is stopped by the bits alone.
TEST(CheckDeletable, FolderWhereNothingCanBeRemovedIsRefused) {
  Scratch dir;
  std::filesystem::create_directory(dir.Path("jobs"));
  const std::string path = dir.Write("jobs/print.1", "KXCL\r\n");
  if (::geteuid() != 0) {
    // Removing a file needs write permission on its folder, not on the file, so 0555 on the folder
    // is enough. The bits are put back afterwards so that the contents can be removed again.
    ASSERT_EQ(::chmod(dir.Path("jobs").c_str(), 0555), 0);
    EXPECT_THROW(CheckDeletable(path), Failure);
    ::chmod(dir.Path("jobs").c_str(), 0755);
    return;
  }
  testing::Immutable frozen(dir.Path("jobs"));
  if (!frozen.ok()) GTEST_SKIP() << "this file system cannot make a folder immutable";
  try {
    CheckDeletable(path);
    ADD_FAILURE() << "an immutable folder passed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kPermissionDenied);
    EXPECT_NE(failure.description().find("not writable"), std::string::npos) << failure.description();
  }
}

TEST(CheckDeletable, ReadOnlyBitsDoNotFoolTheCheckForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root passes the permission bits";
  Scratch dir;
  std::filesystem::create_directory(dir.Path("jobs"));
  const std::string path = dir.Write("jobs/print.1", "KXCL\r\n");
  // The same bits make the check throw for an ordinary user in the test above, so the result
  // depends on who runs it and not on the mode alone.
  ASSERT_EQ(::chmod(dir.Path("jobs").c_str(), 0555), 0);
  EXPECT_NO_THROW(CheckDeletable(path));  // root can delete there, and the probe shows it
  ::chmod(dir.Path("jobs").c_str(), 0755);
}

TEST(CheckDeletable, ImmutableJobFileIsRefused) {
  Scratch dir;
  const std::string path = dir.Write("print.1", "KXCL\r\n");
  // The flag is on the file and the folder stays writable, so a probe created beside the job would
  // succeed. The file itself has to be examined to refuse this case.
  testing::Immutable frozen(path);
  if (!frozen.ok()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
  try {
    CheckDeletable(path);
    ADD_FAILURE() << "an immutable job file passed";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.description().find("immutable"), std::string::npos) << failure.description();
  }
}

// Block devices and symbolic links are covered only here: no case above uses a block device, and
// links are followed to their targets.
TEST(FileKindName, NamesEveryKind) {
  EXPECT_EQ(FileKindName(S_IFREG), "an ordinary file");
  EXPECT_EQ(FileKindName(S_IFDIR), "a folder");
  EXPECT_EQ(FileKindName(S_IFIFO), "a FIFO");
  EXPECT_EQ(FileKindName(S_IFCHR), "a character device");
  EXPECT_EQ(FileKindName(S_IFBLK), "a block device");
  EXPECT_EQ(FileKindName(S_IFSOCK), "a socket");
  EXPECT_EQ(FileKindName(S_IFLNK), "a symbolic link");
}

}  // namespace
}  // namespace ermolux
