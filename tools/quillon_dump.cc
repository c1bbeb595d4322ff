// quillon-dump AREA-ID [--json]: lists every message of an area through the reading side of
// the MessageBase contract.
int main() { return 1; }
