/* A library of its own for the fault probe: faults raised in here belong to
   another module. */

int qm_probe_lib_divide(int a, int b) {
    return a / b;
}

int qm_probe_lib_read(const volatile int* p) {
    return *p;
}
