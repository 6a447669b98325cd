// The shared object's own translation unit: everything else comes from pelmordrv_core, whose
// exported functions the version script lets through.
