// The memory of last answers: what each answer says to the message file, and its file across
// runs within one scope.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "jmbonce.h"
#include "planted.h"
#include "scratch.h"

namespace {

using Change = AnswerMemory::Change;

TEST(AnswerMemory, SaysAFailureOnceUntilTheAnswerChanges) {
  struct Step {
    const char* subject;
    const char* answer;
    Change said;
  } steps[] = {
      {"/data", "", Change::same},           // a first success is nothing to say
      {"/data", "3", Change::failed},        // a new failure
      {"/data", "3", Change::same},          // the same failure again
      {"/logs", "3", Change::failed},        // each subject for itself
      {"/data", "5", Change::failed},        // another failure of the same subject
      {"/data", "", Change::recovered},      // an answer after the failure
      {"/data", "", Change::same},           // and again
      {"/data", "5", Change::failed},        // a failure after the answer is new again
  };
  AnswerMemory memory;
  for (const Step& s : steps)
    EXPECT_EQ(memory.Record(s.subject, s.answer), s.said) << s.subject << " " << s.answer;
}

TEST(AnswerMemory, KeepsItsFileWithinOneScope) {
  std::string path = jmb_test::make_dir("once") + "/answers.txt";
  AnswerMemory first;
  first.Load(path, "scope1");
  // Nothing recorded that differs from a missing file: nothing is written.
  EXPECT_TRUE(first.Save(path, "scope1"));
  EXPECT_EQ(jmb_test::read_file(path), "");
  first.Record("MSDTC", "Service name Service <MSDTC> does not exist");
  first.Record("/data", "3");
  first.Record("a\nb", "a name that would break its line");
  first.Record("/data", "");
  ASSERT_TRUE(first.Save(path, "scope1"));

  AnswerMemory same;
  same.Load(path, "scope1");
  EXPECT_EQ(same.Record("MSDTC", "Service name Service <MSDTC> does not exist"), Change::same);
  EXPECT_EQ(same.Record("/data", ""), Change::same) << "its answer came back before the save";
  EXPECT_EQ(same.Record("a\nb", "a name that would break its line"), Change::failed);

  AnswerMemory other;
  other.Load(path, "scope2");
  EXPECT_EQ(other.Record("MSDTC", "Service name Service <MSDTC> does not exist"), Change::failed);
}

// The memory's file stands in the logs directory, which a second account may write: whatever
// it leaves at the file's name or at the name a save of this process would write first is read
// as nothing and replaced, never written through, and holds nobody.
TEST(AnswerMemory, ANamePlantedInTheLogsDirectoryIsReplacedNotWrittenThrough) {
  const std::string dir = jmb_test::make_dir("once_planted");
  const std::string path = dir + "/h_mb_s_jsvsrvc_answers.txt";
  const std::string names[] = {path, path + "." + std::to_string(getpid())};
  for (const std::string& name : names) {
    for (const auto& kind : jmb_test::kPlantedKinds) {
      SCOPED_TRACE(name + " " + kind.what);
      jmb_test::PlantedName planted(name, kind.kind);
      AnswerMemory memory;
      memory.Load(path, "scope");
      EXPECT_EQ(memory.Record("MSDTC", "does not exist"), Change::failed);
      EXPECT_TRUE(memory.Save(path, "scope"));
      planted.ExpectOutsideKept();
      struct stat st{};
      EXPECT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
      if (S_ISREG(st.st_mode))
        EXPECT_EQ(jmb_test::read_file(path), "scope\nMSDTC\tdoes not exist\n");
      else
        ADD_FAILURE() << path << " is no regular file: " << std::oct << st.st_mode;
      std::remove(path.c_str());
    }
  }
}

}  // namespace
