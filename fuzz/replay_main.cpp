// A fuzz target as an ordinary program: the empty input, then every file of the folders (or the
// files) named on the command line, in name order, through the target's entry point. A target
// that aborts or trips a sanitizer on one of them fails; the folders keep the inputs found once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

bool _collect(const char *argument, std::vector<fs::path> &inputs)
{
    const fs::path path(argument);
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        inputs.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error))
        return false;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file(error))
            inputs.push_back(entry.path());
    }
    return !error;
}

// A buffer of exactly the input's size, so a read past its end shows, as under libFuzzer.
bool _read(const fs::path &path, std::vector<uint8_t> &bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes.shrink_to_fit();
    return !in.bad();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!_collect(argv[i], inputs)) {
            std::fprintf(stderr, "cannot read the inputs at %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    const uint8_t none = 0;
    LLVMFuzzerTestOneInput(&none, 0);
    std::vector<uint8_t> bytes;
    for (const fs::path &input : inputs) {
        if (!_read(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        std::fprintf(stderr, "%s\n", input.c_str());
        LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "replayed %zu inputs and the empty one\n", inputs.size());
    return 0;
}
