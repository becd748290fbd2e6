// The resources of launcher executables, read back through the system's own
// calls: the version block, the manifest, the icon group and its images.
// Checked for executables made by the packer and by tarqen_add_launcher().
#include <windows.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "expected_manifest.h"

namespace {

struct Image {
    const char* name;
    const wchar_t* path;
    std::wstring product;
    std::wstring fileVersion;
    DWORD versionMs, versionLs;
    std::string manifestName;
};

const Image images[] = {
    {"packed", L"" PACKED_VELMORA, L"Velmora", L"1.2.27.0", 0x00010002, 0x001B0000, "Velmora"},
    {"cmake_launcher", L"" CMAKE_LAUNCHER, L"Velmora", L"1.2.27.0", 0x00010002, 0x001B0000, "Velmora"},
    {"packed_custom", L"" PACKED_CUSTOM, L"Velm\u00f6ra \u00dcn\u00ef", L"3.4.5.6", 0x00030004, 0x00050006, "Custom.Name"},
    // An EXE packed without --product and --version: its version block's
    // ProductName and fixed product version 3.4.5.6.
    {"packed_exe_defaults", L"" PACKED_EXE_DEFAULTS, L"e2e_exe_defaults", L"3.4.5.6", 0x00030004, 0x00050006,
     "e2e_exe_defaults"},
};

void PrintTo(const Image& image, std::ostream* out) { *out << image.name; }

class ImageResources : public ::testing::TestWithParam<Image> {
  protected:
    void SetUp() override {
        module = LoadLibraryExW(GetParam().path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    std::string resource(WORD id, LPCWSTR type) {
        HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), 0);
        if (!found) return {};
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        return std::string(bytes, SizeofResource(module, found));
    }
    HMODULE module = nullptr;
};

// One node of a version block: its key, its value bytes and its children.
struct VersionNode {
    std::wstring key;
    std::string value;
    std::vector<VersionNode> children;
};

size_t alignedTo4(size_t offset) { return (offset + 3) & ~size_t(3); }

VersionNode parseVersionNode(const char* block, size_t offset) {
    WORD length, valueLength, type;
    memcpy(&length, block + offset, 2);
    memcpy(&valueLength, block + offset + 2, 2);
    memcpy(&type, block + offset + 4, 2);
    VersionNode node;
    size_t at = offset + 6;
    for (wchar_t unit; memcpy(&unit, block + at, 2), at += 2, unit;) node.key += unit;
    at = alignedTo4(at);
    size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    node.value.assign(block + at, valueBytes);
    at = alignedTo4(at + valueBytes);
    while (at < offset + length) {
        node.children.push_back(parseVersionNode(block, at));
        WORD childLength;
        memcpy(&childLength, block + at, 2);
        at = alignedTo4(at + childLength);
    }
    return node;
}

std::wstring textOf(const std::string& value) {
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data()), value.size() / 2);
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

TEST_P(ImageResources, VersionBlock) {
    const Image& image = GetParam();
    DWORD size = GetFileVersionInfoSizeW(image.path, nullptr);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(image.path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_EQ(fixedSize, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionMS, image.versionMs);
    EXPECT_EQ(fixed->dwFileVersionLS, image.versionLs);
    EXPECT_EQ(fixed->dwProductVersionMS, image.versionMs);
    EXPECT_EQ(fixed->dwProductVersionLS, image.versionLs);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 4u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    wchar_t* text = nullptr;
    UINT textLength = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\000004b0\\OriginalFilename",
                               reinterpret_cast<void**>(&text), &textLength));
    EXPECT_EQ(std::wstring(text), image.product + L".exe");
    WORD* translation = nullptr;
    UINT translationSize = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &translationSize));
    ASSERT_EQ(translationSize, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    // The order and the completeness of the strings: the block itself.
    std::string resourceBytes = resource(1, MAKEINTRESOURCEW(16));
    ASSERT_FALSE(resourceBytes.empty());
    VersionNode root = parseVersionNode(resourceBytes.data(), 0);
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& strings = root.children[0];
    EXPECT_EQ(strings.key, L"StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    EXPECT_EQ(strings.children[0].key, L"000004b0");
    std::vector<std::pair<std::wstring, std::wstring>> found;
    for (const VersionNode& entry : strings.children[0].children) found.emplace_back(entry.key, textOf(entry.value));
    std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"ProductName", image.product},          {L"ProductVersion", image.fileVersion},
        {L"FileVersion", image.fileVersion},      {L"OriginalFilename", image.product + L".exe"},
        {L"InternalName", image.product},         {L"FileDescription", image.product + L".exe"}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(root.children[1].key, L"VarFileInfo");
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_EQ(root.children[1].children[0].key, L"Translation");
}

TEST_P(ImageResources, ManifestIsTheOneLine) {
    std::string expected = expectedManifest(GetParam().manifestName, "requireAdministrator");
    EXPECT_EQ(resource(1, MAKEINTRESOURCEW(24)), expected);
}

BOOL CALLBACK noteLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR found) {
    auto* entries = reinterpret_cast<std::set<std::tuple<int, int, int>>*>(found);
    entries->emplace(IS_INTRESOURCE(type) ? int(ULONG_PTR(type)) : -1, IS_INTRESOURCE(name) ? int(ULONG_PTR(name)) : -1,
                     language);
    return TRUE;
}
BOOL CALLBACK noteName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
    return EnumResourceLanguagesW(module, type, name, noteLanguage, found);
}
BOOL CALLBACK noteType(HMODULE module, LPWSTR type, LONG_PTR found) {
    return EnumResourceNamesW(module, type, noteName, found);
}

// The icon group: seven PNG images, 16 to 256 pixels, ids 1 to 7 in order,
// 32 bits per pixel, colour count 0, planes 0; nothing else among the
// resources but the version block and the manifest.
TEST_P(ImageResources, IconGroupOfSevenPngImages) {
    std::set<std::tuple<int, int, int>> entries;
    EnumResourceTypesW(module, noteType, reinterpret_cast<LONG_PTR>(&entries));
    std::set<std::tuple<int, int, int>> expected = {{3, 1, 0}, {3, 2, 0}, {3, 3, 0}, {3, 4, 0}, {3, 5, 0},
                                                    {3, 6, 0}, {3, 7, 0}, {14, 1, 0}, {16, 1, 0}, {24, 1, 0}};
    EXPECT_EQ(entries, expected);

    std::string group = resource(1, MAKEINTRESOURCEW(14));
    ASSERT_EQ(group.size(), 6u + 7 * 14);
    auto word = [&](size_t at) { return unsigned(uint8_t(group[at])) | unsigned(uint8_t(group[at + 1])) << 8; };
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(word(2), 1u);
    EXPECT_EQ(word(4), 7u);
    const int sizes[7] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(sizes[i]);
        size_t entry = 6 + 14 * i;
        EXPECT_EQ(uint8_t(group[entry]), sizes[i] & 0xFF);
        EXPECT_EQ(uint8_t(group[entry + 1]), sizes[i] & 0xFF);
        EXPECT_EQ(uint8_t(group[entry + 2]), 0);  // colour count
        EXPECT_EQ(word(entry + 4), 0u);           // planes
        EXPECT_EQ(word(entry + 6), 32u);          // bits per pixel
        EXPECT_EQ(word(entry + 12), unsigned(i + 1));
        std::string png = resource(i + 1, MAKEINTRESOURCEW(3));
        EXPECT_EQ(word(entry + 8) | word(entry + 10) << 16, png.size());
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        auto big = [&](size_t at) { return uint32_t(uint8_t(png[at])) << 24 | uint8_t(png[at + 1]) << 16 | uint8_t(png[at + 2]) << 8 | uint8_t(png[at + 3]); };
        EXPECT_EQ(big(16), uint32_t(sizes[i]));
        EXPECT_EQ(big(20), uint32_t(sizes[i]));
        EXPECT_EQ(uint8_t(png[24]), 8);  // bits per channel
        EXPECT_EQ(uint8_t(png[25]), 6);  // RGBA
    }
}

// The system finds the icon and turns it into icons of the asked sizes.
TEST_P(ImageResources, SystemLoadsTheIcon) {
    EXPECT_EQ(ExtractIconExW(GetParam().path, -1, nullptr, nullptr, 0), 1u);
    HICON large = nullptr, small = nullptr;
    ASSERT_EQ(ExtractIconExW(GetParam().path, 0, &large, &small, 1), 2u);
    DestroyIcon(large);
    DestroyIcon(small);
    for (int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
        EXPECT_EQ(bitmap.bmBitsPixel, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

// The colour at the middle of the icon that the system draws at size.
COLORREF iconColourAt(HMODULE module, int size) {
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    if (!icon) return CLR_INVALID;
    ICONINFO info{};
    GetIconInfo(icon, &info);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = size;
    format.bmiHeader.biHeight = -size;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> pixels(size_t(size) * size);
    HDC screen = GetDC(nullptr);
    int rows = GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    if (rows != size) return CLR_INVALID;
    uint32_t middle = pixels[size_t(size / 2) * size + size / 2];
    return RGB((middle >> 16) & 0xFF, (middle >> 8) & 0xFF, middle & 0xFF);
}

// The EXE's icon holds a 256-pixel PNG in one colour and a 48-pixel bitmap
// in another: the launcher's 48-pixel image is the bitmap, every other size
// comes from the largest image.
TEST(ExeIcon, EachSizeComesFromTheExesImageOfThatSizeOrFromItsLargest) {
    HMODULE module = LoadLibraryExW(L"" PACKED_EXE_DEFAULTS, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    const COLORREF png = RGB(200, 40, 90), bitmap = RGB(30, 160, 70);
    const struct {
        int size;
        COLORREF colour;
    } cases[] = {{256, png}, {128, png}, {48, bitmap}, {32, png}, {16, png}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        COLORREF seen = iconColourAt(module, c.size);
        ASSERT_NE(seen, CLR_INVALID);
        EXPECT_NEAR(GetRValue(seen), GetRValue(c.colour), 2);
        EXPECT_NEAR(GetGValue(seen), GetGValue(c.colour), 2);
        EXPECT_NEAR(GetBValue(seen), GetBValue(c.colour), 2);
    }
    FreeLibrary(module);
}

std::string imageName(const ::testing::TestParamInfo<Image>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Launchers, ImageResources, ::testing::ValuesIn(images), imageName);

}  // namespace
