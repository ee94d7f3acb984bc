// Runs the image step as the build does, on folders with a fault planted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


namespace {

namespace fs = std::filesystem;

// Runs the image tool as a separate process on a temporary folder and judges it by exit status,
// printed text and files left behind. Most tests generate a complete image folder, damage one
// thing in it, and expect embed or carried to fail with a message naming the file. Run replaces
// output each time, so a message has to be checked before the next call.
class ImageGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so different tests running in parallel processes do not
    // share a folder.
    folder = fs::temp_directory_path() /
             ("quillon-imagegen-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run left; an old Embedded.cpp would upset the test that expects
    // none.
    fs::remove_all(folder);
    fs::create_directories(folder / "images");
  }
  void TearDown() override { fs::remove_all(folder); }

  // Runs the tool; answers its exit status and leaves its output in output.
  int Run(const std::string& arguments) {
    std::string log = (folder / "output.txt").string();
    // The redirection of stderr follows that of stdout, so faults and normal messages land in the
    // same log.
    std::string command = std::string("\"") + QUILLON_IMAGEGEN + "\" " + arguments + " > \"" + log +
                          "\" 2>&1";
    // The encoding of a nonzero status depends on the platform, so tests should compare it with 0
    // only.
    int status = std::system(command.c_str());
    std::ifstream in(log, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
  }

  // A file that cannot be opened gives an empty vector, not a failure.
  std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Quoted for the command line, in case the temporary path holds spaces. File system calls need
  // folder itself, without the quotes.
  std::string Images() { return "\"" + (folder / "images").string() + "\""; }
  std::string Embedded() { return "\"" + (folder / "Embedded.cpp").string() + "\""; }

  fs::path folder;
  std::string output;
};

TEST_F(ImageGeneratorTest, GeneratedFolderEmbedsAndPassesTheCheck) {
  ASSERT_EQ(Run("generate " + Images()), 0) << output;
  ASSERT_EQ(Run("embed " + Images() + " " + Embedded()), 0) << output;
  EXPECT_TRUE(fs::exists(folder / "Embedded.cpp"));
  // The length is that of the whole file, including the image header, record headers and end
  // marker.
  EXPECT_EQ(fs::file_size(folder / "images" / "sw_RD6_LPC4337.bin"), 931000u);
  EXPECT_EQ(fs::file_size(folder / "images" / "fonts_RD6_1D0.bin"), 7316u);
  EXPECT_EQ(Run("check \"" + (folder / "images" / "fp_RT5_LPC1768_LARGE_C3.bin").string() + "\" 8192"), 0)
      << output;

  // The same stand-ins every time.
  std::vector<uint8_t> first = Read(folder / "images" / "bl_RD5_LPC4357.bin");
  // Holds because the filler bytes are seeded from the image's name alone.
  ASSERT_EQ(Run("generate " + Images()), 0) << output;
  EXPECT_EQ(Read(folder / "images" / "bl_RD5_LPC4357.bin"), first);
}

TEST_F(ImageGeneratorTest, MalformedImageFailsTheBuildNamingFileAndFault) {
  ASSERT_EQ(Run("generate " + Images()), 0) << output;
  fs::path broken = folder / "images" / "bl_LPC2478.bin";
  std::vector<uint8_t> bytes = Read(broken);
  // The marker is the last four bytes, so the records before it stay whole and its absence is the
  // only fault.
  bytes.resize(bytes.size() - 4);  // the end marker is gone
  Write(broken, bytes);

  EXPECT_NE(Run("embed " + Images() + " " + Embedded()), 0);
  EXPECT_NE(output.find(broken.string() + ": no end marker"), std::string::npos) << output;
  // Embed writes its output after all images have passed, so a failure leaves no source for the
  // build to pick up.
  EXPECT_FALSE(fs::exists(folder / "Embedded.cpp"));
}

// The header takes eight bytes: entry address 0x40000000 and total 200. The record header
// therefore starts at offset 8, the offset the message must name, and its count is 200.
TEST_F(ImageGeneratorTest, CheckRefusesRecordsAboveTheRecordSize) {
  // A normal flash programmer with a 200-byte record.
  std::vector<uint8_t> image = {0x40, 0, 0, 0, 0, 0, 0, 200, 0x40, 0, 0, 0, 0, 200};
  image.insert(image.end(), 200, 0x5A);
  image.insert(image.end(), 4, 0xFF);
  fs::path file = folder / "fp_RD5_LPC2478_C3.bin";
  Write(file, image);
  EXPECT_NE(Run("check \"" + file.string() + "\" 128"), 0);
  EXPECT_NE(output.find(file.string() + ": record at offset 8 holds 200 bytes, more than 128"),
            std::string::npos)
      << output;
  // The same bytes pass with a larger limit, which shows that the record size was the only
  // objection.
  EXPECT_EQ(Run("check \"" + file.string() + "\" 8192"), 0) << output;
}

TEST_F(ImageGeneratorTest, MissingFilesAndManifestEntriesAreNamed) {
  ASSERT_EQ(Run("generate " + Images()), 0) << output;
  fs::remove(folder / "images" / "lang_RD6_1E5.bin");
  EXPECT_NE(Run("embed " + Images() + " " + Embedded()), 0);
  EXPECT_NE(output.find("lang_RD6_1E5.bin: missing or unreadable"), std::string::npos) << output;

  // Generating again restores the removed file, so the next failure comes from the manifest alone.
  ASSERT_EQ(Run("generate " + Images()), 0) << output;
  // The line "sw_X 1 2" is well formed but names no known image. Parsing succeeds, and the lookup
  // of the first unit software image fails.
  Write(folder / "images" / "manifest.txt", {'s', 'w', '_', 'X', ' ', '1', ' ', '2', '\n'});
  EXPECT_NE(Run("embed " + Images() + " " + Embedded()), 0);
  EXPECT_NE(output.find("manifest.txt: no reported checksum and CRC for sw_RD5_LPC2478"),
            std::string::npos)
      << output;

  Write(folder / "images" / "manifest.txt", {'s', 'w', '_', 'X', '\n'});
  EXPECT_NE(Run("embed " + Images() + " " + Embedded()), 0);
  EXPECT_NE(output.find("manifest.txt: line 1 is not"), std::string::npos) << output;
}

TEST_F(ImageGeneratorTest, CarriedNamesEveryImageTheProgramLacks) {
  ASSERT_EQ(Run("generate " + Images()), 0) << output;
  // A stand-in program holding every image but two.
  std::vector<uint8_t> program = {'E', 'L', 'F'};
  // The iteration order is unspecified, which does no harm: each image is searched for separately,
  // and the manifest's bytes are just extra content.
  for (const auto& entry : fs::directory_iterator(folder / "images")) {
    std::string name = entry.path().filename().string();
    // One program image and one resource file are left out, so both lists are covered.
    if (name == "sw_RR5_LPC1768.bin" || name == "fonts_RD5_1C3.bin") continue;
    std::vector<uint8_t> bytes = Read(entry.path());
    program.insert(program.end(), bytes.begin(), bytes.end());
  }
  fs::path file = folder / "program";
  Write(file, program);

  EXPECT_NE(Run("carried " + Images() + " \"" + file.string() + "\""), 0);
  EXPECT_NE(output.find(file.string() + ": does not carry sw_RR5_LPC1768.bin"), std::string::npos)
      << output;
  // Both names must appear in one run, so the search has to go on after the first missing image.
  EXPECT_NE(output.find(file.string() + ": does not carry fonts_RD5_1C3.bin"), std::string::npos)
      << output;
  EXPECT_EQ(output.find("does not carry lang_"), std::string::npos) << output;

  // One byte changed inside an image is a lost image too.
  std::vector<uint8_t> whole = {'E', 'L', 'F'};
  for (const auto& entry : fs::directory_iterator(folder / "images")) {
    std::vector<uint8_t> bytes = Read(entry.path());
    // Flips a single bit in the middle; length and surroundings stay the same, so only an exact
    // comparison notices.
    if (entry.path().filename() == "bl_RT7_LPC4337.bin") bytes[bytes.size() / 2] ^= 0x01;
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  }
  Write(file, whole);
  EXPECT_NE(Run("carried " + Images() + " \"" + file.string() + "\""), 0);
  EXPECT_NE(output.find("does not carry bl_RT7_LPC4337.bin"), std::string::npos) << output;
}

#if defined(QUILLON_PROGRAM) && defined(QUILLON_EMBEDDED_IMAGE_DIR)
TEST_F(ImageGeneratorTest, BuiltProgramCarriesEveryImage) {
  EXPECT_EQ(Run(std::string("carried \"") + QUILLON_EMBEDDED_IMAGE_DIR + "\" \"" + QUILLON_PROGRAM +
                "\""),
            0)
      << output;
  // The count is program images plus resource files; it has to follow when either list changes.
  EXPECT_NE(output.find(" carries 111 images"), std::string::npos) << output;
}
#endif

}  // namespace
