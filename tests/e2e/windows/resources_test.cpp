// kestrow.exe's resources read back through the calls Explorer and the loader use: the version
// information, the manifest and the icon group.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "beside_tests.h"
#include "desktop/win32/resource.h"

namespace kestrow {
namespace {

std::string narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryExW(program_.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << program_.string();
  }
  void TearDown() override {
    if (module_) ::FreeLibrary(module_);
  }

  // The bytes of one resource, or nothing when kestrow.exe has none of that type and id.
  std::optional<std::string_view> resource(const wchar_t* type, WORD id) const {
    HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!found) return std::nullopt;
    HGLOBAL loaded = ::LoadResource(module_, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) return std::nullopt;
    return std::string_view(static_cast<const char*>(data), ::SizeofResource(module_, found));
  }

  const std::filesystem::path program_ = testing::beside_tests(L"kestrow.exe");
  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, VersionInformation) {
  const DWORD size = ::GetFileVersionInfoSizeW(program_.c_str(), nullptr);
  ASSERT_GT(size, 0u) << "no version information";
  std::string block(size, '\0');
  ASSERT_TRUE(::GetFileVersionInfoW(program_.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // 0.2.0.0: major and minor in the high word, patch and build in the low one.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000002u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // The strings of the one language the file lists (U.S. English, Unicode).
  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  struct Case {
    const wchar_t* name;
    const char* want;
  };
  const Case cases[] = {
      {L"ProductName", "Kestrow"},  {L"FileDescription", "Kestrow"},      {L"FileVersion", "0.2.0"},
      {L"ProductVersion", "0.2.0"}, {L"OriginalFilename", "kestrow.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + c.name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(
        ::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(narrow(std::wstring_view(value, wcsnlen(value, length))), c.want);
  }
}

TEST_F(ResourcesTest, ManifestAsksForCommonControlsVersionSix) {
  // Id 1 is the manifest the loader applies when the process starts.
  const auto manifest = resource(MAKEINTRESOURCEW(24), 1);
  ASSERT_TRUE(manifest) << "no manifest";
  const std::string text(*manifest);
  std::smatch dependency;
  ASSERT_TRUE(std::regex_search(
      text, dependency,
      std::regex("<assemblyIdentity[^>]*\"Microsoft\\.Windows\\.Common-Controls\"[^>]*>")))
      << text;
  EXPECT_NE(dependency.str().find("version=\"6.0.0.0\""), std::string::npos) << dependency.str();

  // The loader's own reading: an activation context from that manifest.
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = program_.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE handle = ::CreateActCtxW(&context);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "the manifest is refused: " << ::GetLastError();
  ::ReleaseActCtx(handle);
}

#pragma pack(push, 1)
struct IconDirHeader {  // the same in an .ico file and in a group-icon resource
  WORD reserved;
  WORD type;
  WORD count;
};
struct IconImageInfo {  // the part of each entry the two share
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
};
#pragma pack(pop)

TEST_F(ResourcesTest, IconGroupHoldsTheImagesOfTheIconFile) {
  std::ifstream in(testing::beside_tests(L"icon.ico"), std::ios::binary);
  ASSERT_TRUE(in) << "no icon.ico beside the tests";
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(file.size(), sizeof(IconDirHeader));
  IconDirHeader file_header;
  std::memcpy(&file_header, file.data(), sizeof file_header);
  ASSERT_EQ(file_header.type, 1);
  ASSERT_GT(file_header.count, 0);

  const auto group = resource(MAKEINTRESOURCEW(14), KESTROW_ICON_GROUP);  // RT_GROUP_ICON
  ASSERT_TRUE(group) << "no icon group";
  IconDirHeader group_header;
  ASSERT_GE(group->size(), sizeof group_header);
  std::memcpy(&group_header, group->data(), sizeof group_header);
  EXPECT_EQ(group_header.type, 1);
  ASSERT_EQ(group_header.count, file_header.count);
  // Entries: the shared part, then the image's offset in the file (4 bytes) or its icon
  // resource id in the group (2 bytes).
  constexpr std::size_t kFileEntry = sizeof(IconImageInfo) + 4;
  constexpr std::size_t kGroupEntry = sizeof(IconImageInfo) + 2;
  ASSERT_GE(file.size(), sizeof file_header + file_header.count * kFileEntry);
  ASSERT_GE(group->size(), sizeof group_header + group_header.count * kGroupEntry);

  for (std::size_t i = 0; i < file_header.count; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const char* file_entry = file.data() + sizeof file_header + i * kFileEntry;
    const char* group_entry = group->data() + sizeof group_header + i * kGroupEntry;
    IconImageInfo info;
    std::memcpy(&info, file_entry, sizeof info);
    EXPECT_EQ(std::memcmp(file_entry, group_entry, sizeof info), 0);
    DWORD offset = 0;
    WORD id = 0;
    std::memcpy(&offset, file_entry + sizeof info, sizeof offset);
    std::memcpy(&id, group_entry + sizeof info, sizeof id);
    ASSERT_LE(std::uint64_t{offset} + info.bytes, file.size());
    const auto image = resource(MAKEINTRESOURCEW(3), id);  // RT_ICON
    ASSERT_TRUE(image) << "no icon " << id;
    EXPECT_TRUE(*image == std::string_view(file).substr(offset, info.bytes));
  }
}

// Every size Windows asks for from 100 % to 250 % is drawn, none resampled: 20 and 40 px for
// 125 %, 24 and 48 for 150 % (the notification area and the title bar), up to 256 for Explorer.
TEST_F(ResourcesTest, IconGroupHoldsEverySizeWindowsAsksFor) {
  const auto group = resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
  ASSERT_TRUE(group) << "no icon group";
  IconDirHeader header;
  ASSERT_GE(group->size(), sizeof header);
  std::memcpy(&header, group->data(), sizeof header);
  constexpr std::size_t kGroupEntry = sizeof(IconImageInfo) + 2;
  ASSERT_GE(group->size(), sizeof header + header.count * kGroupEntry);
  std::vector<int> sizes;
  for (std::size_t i = 0; i < header.count; ++i) {
    IconImageInfo info;
    std::memcpy(&info, group->data() + sizeof header + i * kGroupEntry, sizeof info);
    EXPECT_EQ(info.width, info.height);
    sizes.push_back(info.width == 0 ? 256 : info.width);  // 0 stands for 256
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));
}

}  // namespace
}  // namespace kestrow
