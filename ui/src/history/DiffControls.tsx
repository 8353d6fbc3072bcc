export { DiffControls } from "./DiffView";
