// The base stylesheet first, so that each view's own stylesheet refines it.
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { setTransport, chooseTransport } from "./bridge/transport";
import { ContextMenuProvider } from "./menus/ContextMenu";
import { ToastProvider } from "./primitives";
import { loadSession, watchSystemScheme } from "./session";
import { UpdateChecker } from "./updates/UpdateChecker";

export function Root() {
  return (
    <ToastProvider>
      <ContextMenuProvider>
        <App />
        <UpdateChecker />
      </ContextMenuProvider>
    </ToastProvider>
  );
}

// The transport is chosen once; the session is read before anything renders, and the page
// mounts whether or not that read succeeded.
setTransport(chooseTransport());
watchSystemScheme();
void loadSession().finally(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
});
