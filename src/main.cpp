#include "common/log.hpp"

int main() {
    kl::serviceLog("lua: stopped");
    return 0;
}
