// The fingerprint secret's file on this system (posix): made only where none exists, readable and
// writable by its user alone from its first moment.
#include "outcomes/fingerprint_secret_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace {

class SecretFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose in place of the Xs.
    char folder[] = "/tmp/zelka-secret-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/operaciones.secreto";
  }
  // The file goes first, since rmdir removes only an empty folder. If a test made no file, unlink
  // just fails without effect.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  std::string folder_;
  std::string path_;
};

TEST_F(SecretFileTest, IsMadeForItsUserAloneEvenUnderAPermissiveUmask) {
  // With a zero umask nothing narrows the mode that create asks for, so 0600 can only come from
  // create itself. The umask belongs to the whole process and is put back before the first ASSERT,
  // which could leave the test early.
  const mode_t before = ::umask(0);
  const std::unique_ptr<outcomes::SecretFile> file = outcomes::fileSecretFile(path_);
  const std::array<std::uint8_t, 3> bytes = {1, 2, 3};
  const failure::Result<void> made = file->create(bytes);
  ::umask(before);
  ASSERT_TRUE(made) << made.failure().text;
  struct stat status;
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  // The mask drops the file type and keeps the permission and set-id bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const outcomes::JournalFileText read = file->read();
  EXPECT_EQ(read.state, outcomes::JournalFileText::State::read);
  EXPECT_EQ(read.text, std::string("\x01\x02\x03"));
}

TEST_F(SecretFileTest, IsNeverMadeOverAFileThatExists) {
  const std::unique_ptr<outcomes::SecretFile> file = outcomes::fileSecretFile(path_);
  const std::array<std::uint8_t, 1> first = {'a'};
  const std::array<std::uint8_t, 1> second = {'b'};
  ASSERT_TRUE(file->create(first));
  const failure::Result<void> again = file->create(second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.failure().code, static_cast<unsigned long>(EEXIST));
  EXPECT_EQ(again.failure().text, "File exists");
  EXPECT_EQ(file->read().text, "a");
  // Once the file is gone the same object can make it again: the refusal depends on the file, not
  // on an earlier create.
  ASSERT_TRUE(file->remove());
  EXPECT_EQ(file->read().state, outcomes::JournalFileText::State::missing);
  ASSERT_TRUE(file->create(second));
  EXPECT_EQ(file->read().text, "b");
}

}  // namespace
