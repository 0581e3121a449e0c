/* The floor for whole-process cost: a static program that does nothing. */
int main(void) { return 0; }
