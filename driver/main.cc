// The quillon program: posts messages into message bases.
int main() { return 0; }
