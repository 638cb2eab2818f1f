#include "shell/gtk/run.hpp"

int main() {
  vantrel::run();
}
