// Linked with one static library taken whole (see CMakeLists.txt): the
// program itself does nothing; that it links is the check.
int main() { return 0; }
