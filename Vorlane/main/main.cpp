#include <cstdio>

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("tessary-host: the terminal server is not available in this build yet\n");
    return 1;
}
