#include "fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/testing.h"

namespace tamrix::test {

std::string ini(std::initializer_list<std::string_view> lines)
{
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

HeldFile::HeldFile(const std::string &path, bool for_writing)
    : handle_(CreateFileA(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    // A writer holds an existing file without emptying it, or makes a new one.
    if (!held() && for_writing)
        handle_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
}

HeldFile::~HeldFile()
{
    if (held())
        CloseHandle(handle_);
}

void ConnectorTest::SetUp()
{
    std::random_device random;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tamrix-" + std::string(info->name()).substr(0, 40) + "-" + std::to_string(random()));
    fs::create_directories(dir_);
    previous_dir_ = fs::current_path();
    fs::current_path(dir_);
    load();
}

void ConnectorTest::TearDown()
{
    lib_.reset();
    fs::current_path(previous_dir_);
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
}

void ConnectorTest::reload()
{
    lib_.reset();
    load();
}

void ConnectorTest::load()
{
    lib_ = std::make_unique<Library>(default_library_path());
#ifdef _WIN32
    tamrix_platform::attach(lib_->handle());
#endif
}

std::string ConnectorTest::path(std::string_view name) const { return (dir_ / name).make_preferred().string(); }

void ConnectorTest::write_file(const std::string &file, std::string_view bytes) const
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

std::string ConnectorTest::read_file(const std::string &file) const
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ConnectorTest::exists(const std::string &file) const { return fs::exists(file); }

std::string ConnectorTest::open_cabinet(const std::string &base_path)
{
    char user_dir[MAX_PATH + 16];
    std::fill(std::begin(user_dir), std::end(user_dir), '\x7f');
    EXPECT_EQ(api().CabinetOpen(base_path.c_str(), 0, 0, 0, 0, 0, user_dir), 0);
    return user_dir;
}

void ConnectorTest::open_exchange(std::string_view ini_text)
{
    write_file(base() + ".ini", ini_text);
    open_cabinet(base());
}

int ConnectorTest::store_document(std::string_view data, std::string_view html, const SYSTEMTIME &time)
{
    DocumentRecord record;
    std::memset(&record, 0xCC, sizeof record);
    record.data_bytes = data.data();
    record.data_size = static_cast<std::uint32_t>(data.size());
    record.html_bytes = html.data();
    record.html_size = static_cast<std::uint32_t>(html.size());
    record.record_time = time;
    return api().RecordNew(&record);
}

void expect_no_data_block(const RecordCursor *cursor, const char *block, const RecordInfo &info,
                          const RecordInfo &before)
{
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(cursor->data_block, nullptr);
    EXPECT_EQ(cursor->delivered, 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

void expect_data_without_html(const RecordCursor *cursor, const char *block, const RecordInfo &info,
                              const char *data)
{
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, data);
    EXPECT_EQ(cursor->delivered, 1);
    EXPECT_EQ(info.html_block, nullptr);
    EXPECT_EQ(info.record_ref, 1u);
}

} // namespace tamrix::test
