// A file under one of the connector's own names that another program holds
// open sharing its deletion (a sync client, an indexer), before a session:
// Windows keeps the name of such a file standing after its removal until
// the program lets go, so the connector moves it to a removal name first.
// Whatever the name, the store answers 1 with its new pair marked, or 0
// with the earlier document and its marker; never a mixed pair, and once
// the program lets go the next store goes through. Only Windows (here Wine)
// has such a pending removal.
#include <cstdio>
#include <string>
#include <vector>

#include "exchange_files.h"
#include "fixture.h"

namespace tamrix::test {
namespace {

const Document earlier{"ancienne donn\xE9" "e", "<p>ancien</p>", local_time(2023, 11, 2, 9, 15, 0)};
const Document later{"nouvelle donn\xE9" "e", "<p>nouveau</p>", local_time(2024, 7, 15, 14, 30, 0)};

class HeldNames : public SeamTest {};

TEST_F(HeldNames, AFileHeldWithDeleteSharingUnderAnyNameNeverMixesAPair)
{
    const std::string ini_text = ini({"[data]", "PatientNom=Dupont"});
    std::string answers;
    for (const std::string &ending : own_endings) {
        SCOPED_TRACE(ending);
        clear_directory();
        reload();
        open_exchange(ini_text);
        ASSERT_EQ(store_document(earlier), 1);
        const std::string name = base() + "." + ending;
        write_file(name, "stale");
        HANDLE held = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        reload();
        open_cabinet(base());
        const int answer = store_document(later);
        const std::string marker_ini = read_file(base() + ".ini");
        const bool marked = marker_ini.find("Write=1") != std::string::npos;
        const std::string data = exists(base() + ".dat") ? read_file(base() + ".dat") : "-";
        const std::string html = exists(base() + ".htm") ? read_file(base() + ".htm") : "-";
        const bool later_pair = data == later.data && html == later.html;
        const bool earlier_pair = data == earlier.data && html == earlier.html;
        EXPECT_TRUE(!marked || later_pair || earlier_pair) << "the marker over a mixed pair";
        if (answer == 1)
            EXPECT_TRUE(marked && later_pair) << "an answer 1 without its pair marked";
        else
            EXPECT_TRUE(marked && earlier_pair) << "an answer 0 without the earlier document and its marker";
        answers += " " + ending + "=" + std::to_string(answer);
        CloseHandle(held);

        reload();
        open_cabinet(base());
        EXPECT_EQ(store_document(later), 1) << "once the program has let go";
        for (const auto &item : fs::directory_iterator(dir_)) {
            const std::string left = item.path().filename().string();
            EXPECT_NE(left.back(), '~') << left << " is left";
        }
    }
    std::printf("[ held names ] the store's answer beside a file held with delete sharing:%s\n", answers.c_str());
}

} // namespace
} // namespace tamrix::test
