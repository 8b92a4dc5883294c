/*
 * Hands control to launcher::run; the process ends when it returns.
 */
#include "launcher/run.hpp"

int main() { launcher::run(); }
