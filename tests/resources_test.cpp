// The library's two resources as Windows hands them out: bitmap 100, the
// picture whose identifier BVX_GetImage answers, and the version resource,
// both in French.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"

namespace {

constexpr LANGID french = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
constexpr int picture_width = 252;
constexpr int picture_height = 112;
constexpr DWORD row_bytes = picture_width * 3;
constexpr DWORD pixel_bytes = row_bytes * picture_height;

struct Rgb {
    int r, g, b;
};

class PictureResource : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = static_cast<HMODULE>(lib_.handle());
        found_ = FindResourceExA(module_, RT_BITMAP, MAKEINTRESOURCEA(100), french);
        ASSERT_NE(found_, nullptr) << "no French bitmap 100, error " << GetLastError();
        HGLOBAL loaded = LoadResource(module_, found_);
        ASSERT_NE(loaded, nullptr);
        data_ = static_cast<const std::uint8_t *>(LockResource(loaded));
        ASSERT_NE(data_, nullptr);
    }

    BITMAPINFOHEADER header() const
    {
        BITMAPINFOHEADER h;
        std::memcpy(&h, data_, sizeof h);
        return h;
    }

    // The pixel at column x of row y, rows counted from the top of the picture.
    Rgb pixel(int x, int y) const
    {
        const std::uint8_t *p = data_ + sizeof(BITMAPINFOHEADER) + (picture_height - 1 - y) * row_bytes + x * 3;
        return {p[2], p[1], p[0]};
    }

    // How many pixels of the rows [top, bottom) are dark enough to be ink.
    int dark_pixels(int top, int bottom) const
    {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < picture_width; ++x) {
                const Rgb c = pixel(x, y);
                count += c.r < 80 && c.g < 80 && c.b < 80;
            }
        return count;
    }

    tamrix::Library lib_{tamrix::default_library_path()};
    HMODULE module_ = nullptr;
    HRSRC found_ = nullptr;
    const std::uint8_t *data_ = nullptr;
};

// The committed picture.bmp without its file header, byte for byte: one
// header and the pixels, no colour table.
TEST_F(PictureResource, IsTheCommittedPictureWithoutItsFileHeader)
{
    std::ifstream in(tamrix::program_directory() + "tool-sample/picture.bmp", std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), sizeof(BITMAPFILEHEADER));
    const std::string resource(reinterpret_cast<const char *>(data_), SizeofResource(module_, found_));
    EXPECT_EQ(resource.size(), sizeof(BITMAPINFOHEADER) + pixel_bytes);
    EXPECT_TRUE(resource == file.substr(sizeof(BITMAPFILEHEADER))) << "the resource differs from picture.bmp";
}

TEST_F(PictureResource, HeaderDescribesABottomUp24BitPicture)
{
    const BITMAPINFOHEADER h = header();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, picture_width);
    EXPECT_EQ(h.biHeight, picture_height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(h.biSizeImage, pixel_bytes);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
}

TEST_F(PictureResource, ShowsAWindowAndADarkCaptionOnAGreyGround)
{
    // The four corners are the ground: one grey, neither black nor white.
    const Rgb corners[] = {pixel(0, 0), pixel(picture_width - 1, 0), pixel(0, picture_height - 1),
                           pixel(picture_width - 1, picture_height - 1)};
    for (const Rgb &c : corners) {
        EXPECT_EQ(c.r, corners[0].r);
        EXPECT_EQ(c.g, c.r);
        EXPECT_EQ(c.b, c.r);
    }
    EXPECT_GT(corners[0].r, 96);
    EXPECT_LT(corners[0].r, 224);

    // The window at the top is in colour (its title bar and highlighted entry).
    bool coloured = false;
    for (int y = 0; y < picture_height / 2; ++y)
        for (int x = 0; x < picture_width; ++x) {
            const Rgb c = pixel(x, y);
            coloured = coloured || c.b - c.r > 64;
        }
    EXPECT_TRUE(coloured);

    // Two lines of large dark letters below the window, in the lower third.
    const int caption_top = picture_height * 2 / 3;
    const int middle = (caption_top + picture_height) / 2;
    EXPECT_GT(dark_pixels(caption_top, middle), 400);
    EXPECT_GT(dark_pixels(middle, picture_height), 400);
}

// The version resource, read as any program reads another file's version.
class VersionResource : public ::testing::Test {
protected:
    void SetUp() override
    {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path_.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
        info_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path_.c_str(), 0, size, info_.data()));
    }

    // The value at `key` and its length as VerQueryValueA reports it, or null.
    const void *value(const char *key, UINT *length = nullptr)
    {
        void *found = nullptr;
        UINT len = 0;
        if (!VerQueryValueA(info_.data(), key, &found, &len))
            return nullptr;
        if (length)
            *length = len;
        return found;
    }

    std::string text(const std::string &name)
    {
        const std::string key = "\\StringFileInfo\\040C04B0\\" + name;
        const void *found = value(key.c_str());
        return found ? static_cast<const char *>(found) : "(absent)";
    }

    std::string path_ = tamrix::default_library_path();
    tamrix::Library lib_{path_};
    std::vector<char> info_;
};

TEST_F(VersionResource, IsInFrench)
{
    EXPECT_NE(FindResourceExA(static_cast<HMODULE>(lib_.handle()), RT_VERSION, MAKEINTRESOURCEA(VS_VERSION_INFO), french),
              nullptr);
}

// The project's version (TAMRIX_VERSION, from CMake): major, minor, patch.
struct Version {
    DWORD major = 0, minor = 0, patch = 0;
};

Version project_version()
{
    Version v;
    char dot = 0;
    std::istringstream(TAMRIX_VERSION) >> v.major >> dot >> v.minor >> dot >> v.patch;
    return v;
}

TEST_F(VersionResource, FixedPartNamesTheProjectsVersionOfADll)
{
    const Version version = project_version();
    UINT length = 0;
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value("\\", &length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, version.major << 16 | version.minor);
    EXPECT_EQ(fixed->dwFileVersionLS, version.patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, version.major << 16 | version.minor);
    EXPECT_EQ(fixed->dwProductVersionLS, version.patch << 16);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResource, StringTableCarriesTheVersionAndTheNames)
{
    EXPECT_EQ(text("FileVersion"), TAMRIX_VERSION);
    EXPECT_EQ(text("ProductVersion"), TAMRIX_VERSION);
    EXPECT_EQ(text("InternalName"), "tamrix");
    EXPECT_EQ(text("OriginalFilename"), "tamrix.dll");
    for (const char *name : {"CompanyName", "FileDescription", "LegalCopyright", "ProductName"}) {
        const std::string found = text(name);
        EXPECT_NE(found, "(absent)") << name;
        EXPECT_FALSE(found.empty()) << name;
    }
}

TEST_F(VersionResource, TranslationIsFrenchInUtf16)
{
    UINT length = 0;
    const auto *translation = static_cast<const WORD *>(value("\\VarFileInfo\\Translation", &length));
    ASSERT_NE(translation, nullptr);
    ASSERT_EQ(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 0x040C);
    EXPECT_EQ(translation[1], 1200);
}

} // namespace
