import { AlertTriangle } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { documentLanguage, renderFailureTexts } from "@/i18n";

/** A failure's own words, for the line under the message. */
function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export interface ErrorBoundaryProps {
  /** What to show instead of the children once one of them failed to render. */
  fallback: (error: unknown, reset: () => void) => ReactNode;
  /**
   * After a reset whose children fail again at once, hand the error to the
   * boundary above (whose reload reaches further) instead of showing the
   * same message again.
   */
  passOnRepeat?: boolean;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  error: unknown;
  failed: boolean;
  /** The children are drawn again after a reset and have not drawn well yet. */
  retrying: boolean;
}

/** Keeps a render error inside the part of the window it happened in. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null, failed: false, retrying: false };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("render error", error, info.componentStack);
  }

  componentDidUpdate() {
    if (this.state.retrying && !this.state.failed) this.setState({ retrying: false });
  }

  reset = () => this.setState({ error: null, failed: false, retrying: true });

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.state.retrying && this.props.passOnRepeat) throw this.state.error;
    return this.props.fallback(this.state.error, this.reset);
  }
}

// Read in the document's language rather than from the provider, which may
// be what failed.
const text = (key: keyof (typeof renderFailureTexts)["en"]) => renderFailureTexts[documentLanguage()][key];

interface FailureProps {
  error: unknown;
  title: ReactNode;
  message: string;
  onReload: () => void;
}

function Failure({ error, title, message, onReload }: FailureProps) {
  return (
    <div role="alert" className="flex flex-col items-center gap-3 p-6 text-center">
      <AlertTriangle className="h-8 w-8 text-destructive" aria-hidden="true" />
      {title}
      <p className="max-w-md text-sm text-muted-foreground">{message}</p>
      <p className="max-w-md break-words font-mono text-xs text-muted-foreground">{failureText(error)}</p>
      <Button type="button" size="sm" onClick={onReload} autoFocus>
        {text("reload")}
      </Button>
    </div>
  );
}

/** The whole window failed to draw: say so, and reload the page. */
export function WindowFailure({ error }: { error: unknown }) {
  return (
    <div className="flex h-screen items-center justify-center bg-background text-foreground">
      <Failure
        error={error}
        title={<h1 className="text-lg font-semibold">{text("windowTitle")}</h1>}
        message={text("windowText")}
        onReload={() => window.location.reload()}
      />
    </div>
  );
}

/** A dialog's content failed to draw: the dialog stays, says so, and draws again on Reload. */
export function DialogFailure({ error, reset, title }: { error: unknown; reset: () => void; title: (text: string) => ReactNode }) {
  return (
    <Failure error={error} title={title(text("dialogTitle"))} message={text("dialogText")} onReload={reset} />
  );
}
