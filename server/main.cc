// Process entry of the seal server.
int main() { return 0; }
