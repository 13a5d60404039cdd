// The engine's wire types live with the service that speaks them; this name
// stays for the modules that still import it from here.
export type * from "../services/engineTypes";
