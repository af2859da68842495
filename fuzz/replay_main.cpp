// A main for the fuzz targets where libFuzzer is not available: runs the
// target once on every file given, and on every regular file of every
// directory given (not recursively), in name order.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static bool is_dir(const std::string &p)
{
    struct stat s;
    return stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (!a.empty() && a[0] == '-')
            continue; // libFuzzer flags given to a replay binary are ignored
        if (!is_dir(a)) {
            files.push_back(a);
            continue;
        }
        std::vector<std::string> in_dir;
        if (DIR *d = opendir(a.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string p = a + "/" + e->d_name;
                if (e->d_name[0] != '.' && !is_dir(p))
                    in_dir.push_back(p);
            }
            closedir(d);
        }
        std::sort(in_dir.begin(), in_dir.end());
        files.insert(files.end(), in_dir.begin(), in_dir.end());
    }
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
