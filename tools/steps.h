// The step printer of the commands that make several host calls in a row
// (store, exchange): each step on a numbered line with its outcome, its
// problems and the connector's message boxes beneath it.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "session.h"
#include "text.h"

namespace tamrix::tool {

class Road {
public:
    explicit Road(Session &session) : session_(session) {}

    enum Status { failed, ok, skipped };

    void step(const std::string &name, bool done, const std::string &outcome,
              const std::vector<std::string> &problems = {})
    {
        step(name, done ? ok : failed, outcome, problems);
    }

    // Prints the step's line and, indented beneath it, its problems and the
    // message boxes the connector showed during it; a failure goes to
    // standard error as well.
    void step(const std::string &name, Status status, const std::string &outcome,
              const std::vector<std::string> &problems = {})
    {
        ++number_;
        const std::string indent(29, ' ');
        std::string text = padded(std::to_string(number_), 2, true) + "  " + column(name, 17) +
                           (status == ok ? "ok      " : status == failed ? "FAILED  " : "skipped ") + outcome + "\n";
        for (const std::string &problem : problems)
            text += indent + problem + "\n";
        for (const std::string &box : session_.boxes())
            text += indent + box + "\n";
        print(text);
        if (status == failed) {
            failed_ = true;
            for (const std::string &problem : problems)
                print_error("tamrix: " + name + " failed: " + problem + "\n");
            if (problems.empty())
                print_error("tamrix: " + name + " failed: " + outcome + "\n");
        }
    }

    bool any_failed() const { return failed_; }

private:
    Session &session_;
    int number_ = 0;
    bool failed_ = false;
};

} // namespace tamrix::tool
