// A fresh directory for the runs of one test, removed with everything in it at the end.
#ifndef RUN_DIRECTORY_HPP
#define RUN_DIRECTORY_HPP

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

class RunDir {
public:
    RunDir() {
        char pattern[] = "/tmp/cc-runs-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create a directory for runs");
        }
        path_ = pattern;
    }
    ~RunDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;

    // By value, so that the writers and readers get a string that is gone after the call.
    std::string path() const { return path_; }

private:
    std::string path_;
};

#endif
